#include "cryptutil/dial.h"

#include "platform/resolve.h"

namespace cryptutil {

platform::Task<std::error_code> Dial::DialTCP(std::string_view address,
                                              std::unique_ptr<platform::TcpConn>& out) {
  auto deadline = platform::Clock::now() + Timeout;
  platform::tcp::endpoint endpoint;
  if (auto ec = co_await platform::ResolveTCP(address, endpoint)) co_return ec;
  auto ex = co_await asio::this_coro::executor;
  auto conn = std::make_unique<platform::TcpConn>(platform::tcp::socket(ex));
  // The deadline bounds the connect; it is cleared once connected.
  conn->SetDeadline(deadline);
  if (auto ec = co_await conn->Connect(endpoint)) co_return ec;
  conn->SetDeadline(platform::Clock::time_point{});
  out = std::move(conn);
  co_return std::error_code{};
}

platform::Task<std::error_code> Dial::DialUDP(std::string_view address,
                                              platform::UdpConnPtr& out) {
  platform::udp::endpoint endpoint;
  if (auto ec = co_await platform::ResolveUDP(address, endpoint)) co_return ec;
  auto ex = co_await asio::this_coro::executor;
  auto conn = std::make_shared<platform::UdpConn>(platform::udp::socket(ex));
  if (auto ec = co_await conn->Connect(endpoint)) co_return ec;
  out = std::move(conn);
  co_return std::error_code{};
}

Dial& DefaultDial() {
  static Dial dial(std::chrono::seconds(10));
  return dial;
}

}  // namespace cryptutil
