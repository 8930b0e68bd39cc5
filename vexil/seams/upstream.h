#pragma once
// The client side's protocol seam: how a front reaches its server. Every front (SOCKS5, HTTP,
// and later the tunnel and the transparent proxy) opens streams and seals datagrams through an
// Upstream and relays with the one relay; a protocol is the only thing a client mode brings.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/relay.h"
#include "vexil/seams/opened_packet.h"

namespace vexil {

// One stream through the server to a destination, opened and ready for data.
class UpstreamStream {
 public:
  virtual ~UpstreamStream() = default;
  // The connection to the server (its local address is what a SOCKS5 reply announces).
  virtual platform::Conn& conn() = 0;
  // Data to send in one piece before the relay starts (the HTTP front's request head).
  virtual platform::Task<std::error_code> SendFirst(std::span<const std::uint8_t> data) = 0;
  virtual platform::RelaySource& FromServer() = 0;
  virtual platform::RelaySink& ToServer() = 0;
};

class Upstream {
 public:
  virtual ~Upstream() = default;

  // Connects to the server and names the destination `block` (address type, address with a
  // name's length byte, port). Every failure is returned.
  virtual platform::Task<std::error_code> Open(std::span<const std::uint8_t> block,
                                               std::unique_ptr<UpstreamStream>& out) const = 0;
  // How a relay moves deadlines.
  virtual platform::RelayPolicy Relaying() const = 0;

  // Where the sockets of UDP exchanges are connected.
  virtual const std::string& PacketServer() const = 0;
  // Seals one datagram: `plaintext` is the destination's address block and the data.
  virtual std::error_code SealPacket(std::span<const std::uint8_t> plaintext,
                                     std::vector<std::uint8_t>& packet) const = 0;
  // Opens one packet from the server in place: the data and the address of the host that sent
  // it, as the server names it.
  virtual platform::Task<std::error_code> OpenPacket(std::span<std::uint8_t> packet,
                                                     OpenedPacket& out) const = 0;
  // Whether the end of an exchange by a failed read or send (its deadline included) is logged.
  virtual bool LogsExchangeEnd() const { return false; }
  // The likely causes to log when the server ends a new stream without a byte of answer
  // (silent_server.h); empty: nothing is logged.
  virtual std::string_view SilenceHint() const { return {}; }
};

}  // namespace vexil
