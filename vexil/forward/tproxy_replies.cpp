#include "vexil/forward/tproxy_replies.h"

namespace vexil {

platform::Task<std::error_code> TproxyReplies::Reply(const platform::UDPExchange&,
                                                     std::span<std::uint8_t> buffer,
                                                     std::size_t room, std::size_t n) {
  std::span<const std::uint8_t> data;
  if (auto ec = co_await upstream_->OpenPacket(buffer.subspan(room, n), data)) co_return ec;
  co_return LocalConn->Send(asio::buffer(data.data(), data.size()));
}

void TproxyReplies::Ended(const platform::UDPExchange&, std::error_code) { LocalConn->Close(); }

}  // namespace vexil
