#pragma once
// Where the engine's reader hands TCP segments and UDP datagrams: the seam of the TCP and the
// UDP connection tracking. A tracker lives on the device's executor with the reader, so its
// table needs no lock and no packet changes thread.
#include <cstdint>
#include <memory>
#include <span>

#include "platform/asio.h"
#include "tunstack/packet/ipv4.h"
#include "tunstack/packet/tcp.h"
#include "tunstack/packet/udp.h"

namespace tunstack {

template <typename Transport>
class FlowTracker {
 public:
  virtual ~FlowTracker() = default;

  // Called by the reader, one packet at a time. `raw` is the whole IPv4 packet and the records
  // are views into it; all of them are overwritten by the next read, so a tracker copies what
  // it keeps. The reader waits for the call to finish before it reads on.
  virtual platform::Task<void> Handle(std::span<const std::uint8_t> raw, const packet::IPv4& ip,
                                      const Transport& transport) = 0;

  // The engine is stopping: every flow ends. Called on the device's executor.
  virtual void CloseAll() = 0;

  // Live flows.
  virtual std::size_t Size() const = 0;
};

using TCPTracker = FlowTracker<packet::TCP>;
using UDPTracker = FlowTracker<packet::UDP>;

struct FlowTrackers {
  std::shared_ptr<TCPTracker> tcp;
  std::shared_ptr<UDPTracker> udp;
};

}  // namespace tunstack
