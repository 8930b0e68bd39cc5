/*
 * Opens each packet an exchange receives from the upstream's server and hands the result to the
 * derived front through Deliver and Finished.
 */
#include "vexil/seams/upstream_replies.h"

#include "platform/error_context.h"
#include "platform/log.h"

namespace vexil {

platform::Task<std::error_code> UpstreamReplies::Reply(const platform::UDPExchange& exchange,
                                                       const platform::udp::endpoint& sender,
                                                       std::span<std::uint8_t> buffer,
                                                       std::size_t room, std::size_t n) {
  auto upstream = upstream_;
  OpenedPacket reply;
  // The sealed bytes start at offset `room`: with room 16 and n 100 they are bytes 16 to 115.
  if (auto ec = co_await upstream->OpenPacket(buffer.subspan(room, n), reply)) {
    ec = platform::PacketFrom(ec, sender);
    platform::Log(ec);
    co_return ec;
  }
  std::error_code sent = Deliver(exchange, reply);
  // A failed delivery is returned in either case, but logged only when the upstream asks for it.
  if (sent && upstream->LogsExchangeEnd()) platform::Log(sent);
  co_return sent;
}

void UpstreamReplies::Ended(const platform::UDPExchange& exchange, std::error_code readError) {
  if (readError && upstream_->LogsExchangeEnd()) platform::Log(readError);
  Finished(exchange);
}

}  // namespace vexil
