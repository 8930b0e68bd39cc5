#pragma once
// Reassembly of IPv4 fragments that arrive in order, first fragment first, keyed by the
// identification alone. Belongs to the reader task.
#include <cstdint>
#include <span>
#include <unordered_map>

#include "tunstack/packets.h"

namespace tunstack {

class FragmentTable {
 public:
  // Takes one fragment (`ip` parsed from `raw`). Returns the whole datagram, reparsed from the
  // joined bytes, when this was its last fragment; null while it is incomplete. A last fragment
  // without a first one is dropped, and so is a datagram that would pass 65535 bytes.
  IPPacketPtr procFragment(const packet::IPv4& ip, std::span<const std::uint8_t> raw);

  std::size_t Pending() const { return frags_.size(); }

 private:
  std::unordered_map<std::uint16_t, IPPacketPtr> frags_;
};

}  // namespace tunstack
