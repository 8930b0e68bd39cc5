/*
 * Sends a client's datagram through the exchange it already has, or reserves a new one and dials
 * its socket.
 */
#include "vexil/seams/upstream_exchange.h"

#include "vexil/util.h"

namespace vexil {

platform::Task<std::error_code> SendOrDial(platform::ExchangeTable& exchanges,
                                           const Upstream& upstream,
                                           const platform::udp::endpoint& client,
                                           std::span<const std::uint8_t> plaintext,
                                           std::vector<std::uint8_t>& packet,
                                           std::shared_ptr<platform::UDPExchange>& fresh,
                                           platform::UdpConnPtr& remote) {
  if (auto ec = upstream.SealPacket(plaintext, packet)) co_return ec;
  std::error_code sent;
  // False means the matter is settled, and `sent` holds the outcome of the send, success included.
  // True leaves a reservation in `fresh`, which must be opened or abandoned.
  if (!exchanges.SendOrReserve(client, packet, fresh, sent)) co_return sent;
  if (auto ec = co_await Dial->DialUDP(upstream.PacketServer(), remote)) {
    exchanges.Abandon(fresh);
    fresh.reset();
    co_return ec;
  }
  co_return std::error_code{};
}

}  // namespace vexil
