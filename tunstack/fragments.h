#pragma once
// Reassembly of IPv4 fragments that arrive in order, first fragment first, each datagram known
// by its source, destination, protocol and identification. Belongs to the reader task.
//
// Bounded: an incomplete datagram is given up 30 s after its first fragment (as long as Linux
// waits for the rest), at most 16 wait per source and 64 in all; the oldest goes first when a
// new one needs a place. Fragmented datagrams are rare (big
// DNS answers, some games and VPNs); the bounds keep a source that sends first fragments
// without an end from filling the memory or pushing out other sources' datagrams.
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/log_limiter.h"
#include "tunstack/packets.h"

namespace tunstack {

struct FragmentLimits {
  std::chrono::seconds timeout{30};
  std::size_t perSource = 16;
  std::size_t total = 64;
};

class FragmentTable {
 public:
  using Clock = std::chrono::steady_clock;
  using Limits = FragmentLimits;

  explicit FragmentTable(Limits limits = {}) : limits_(limits) {}

  // Takes one fragment (`ip` parsed from `raw`). Returns the whole datagram, reparsed from the
  // joined bytes, when this was its last fragment; null while it is incomplete. A last fragment
  // without a first one is dropped, and so is a datagram that would pass 65535 bytes.
  IPPacketPtr procFragment(const packet::IPv4& ip, std::span<const std::uint8_t> raw,
                           Clock::time_point now = Clock::now());

  // Incomplete datagrams.
  std::size_t Pending() const { return frags_.size(); }

 private:
  struct Key {
    packet::IPv4Address src, dst;
    std::uint8_t protocol;
    std::uint16_t id;
    bool operator==(const Key&) const = default;
  };
  struct Incomplete {
    Key key;
    Clock::time_point started;
    IPPacketPtr packet;
  };

  void dropTimedOut(Clock::time_point now);
  // Makes room for one more datagram from `src`.
  void makeRoom(const packet::IPv4Address& src);

  Limits limits_;
  std::vector<Incomplete> frags_;  // the oldest first; a few dozen at most, so searched in order
  platform::LogLimiter full_{"vpn_ip_fragments"};
};

}  // namespace tunstack
