#pragma once
// Where the engine's reader hands TCP segments and UDP datagrams: the seam of the TCP and UDP
// connection tracking.
#include <cstdint>
#include <span>

#include "platform/asio.h"
#include "tunstack/packet/ipv4.h"
#include "tunstack/packet/tcp.h"
#include "tunstack/packet/udp.h"

namespace tunstack {

class FlowHandler {
 public:
  virtual ~FlowHandler() = default;

  // Called by the reader, on the device's executor, one packet at a time. `raw` is the whole
  // IPv4 packet and the records are views into it; all of them are overwritten by the next
  // read, so a handler copies what it keeps (copyTCPPacket). The reader waits for the call
  // to finish before it reads on.
  virtual platform::Task<void> HandleTCP(std::span<const std::uint8_t> raw, const packet::IPv4& ip,
                                         const packet::TCP& tcp) = 0;
  virtual platform::Task<void> HandleUDP(std::span<const std::uint8_t> raw, const packet::IPv4& ip,
                                         const packet::UDP& udp) = 0;

  // The engine is stopping: tell every flow to end.
  virtual void CloseAll() = 0;
};

}  // namespace tunstack
