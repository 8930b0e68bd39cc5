/*
 * Resolves addresses and opens outgoing connections as coroutines. DialTCP and DialUDP look the
 * address up, make a socket on the calling task's executor and connect it, handing it over through
 * out only once connected, so a failed dial leaves out as it was. Failures of all three lookups
 * and both connects pass through Dialling, which adds the network and address to the error.
 */
#include "cryptutil/dial.h"

#include "platform/error_context.h"
#include "platform/resolve.h"

namespace cryptutil {

namespace {

// For "tcp" and "example.com:443" the context reads "dial tcp example.com:443".
std::error_code Dialling(std::error_code ec, std::string_view network, std::string_view address) {
  std::string context = "dial ";
  context += network;
  context += ' ';
  context += address;
  return platform::WithContext(ec, context);
}

}  // namespace

platform::Task<std::error_code> Dial::DialTCP(std::string_view address,
                                              std::unique_ptr<platform::TcpConn>& out) {
  // Taken before the lookup, so its time counts: with a 10-second Timeout, a 3-second lookup
  // leaves 7 seconds for the connect.
  auto deadline = platform::Clock::now() + Timeout;
  platform::tcp::endpoint endpoint;
  if (auto ec = co_await platform::ResolveTCP(address, endpoint)) {
    co_return Dialling(ec, "tcp", address);
  }
  auto ex = co_await asio::this_coro::executor;
  auto conn = std::make_unique<platform::TcpConn>(platform::tcp::socket(ex));
  // The deadline bounds the connect; it is cleared once connected.
  conn->SetDeadline(deadline);
  if (auto ec = co_await conn->Connect(endpoint)) co_return Dialling(ec, "tcp", address);
  conn->SetDeadline(platform::Clock::time_point{});
  out = std::move(conn);
  co_return std::error_code{};
}

platform::Task<std::error_code> Dial::DialUDP(std::string_view address,
                                              platform::UdpConnPtr& out) {
  platform::udp::endpoint endpoint;
  if (auto ec = co_await platform::ResolveUDP(address, endpoint)) {
    co_return Dialling(ec, "udp", address);
  }
  auto ex = co_await asio::this_coro::executor;
  auto conn = std::make_shared<platform::UdpConn>(platform::udp::socket(ex));
  // Connecting a UDP socket sends nothing; it only fixes the peer, so success does not show that
  // the peer is there.
  if (auto ec = co_await conn->Connect(endpoint)) co_return Dialling(ec, "udp", address);
  out = std::move(conn);
  co_return std::error_code{};
}

platform::Task<std::error_code> Dialer::ResolveUDP(std::string_view address,
                                                  platform::udp::endpoint& out) {
  if (auto ec = co_await platform::ResolveUDP(address, out)) co_return Dialling(ec, "udp", address);
  co_return std::error_code{};
}

Dial& DefaultDial() {
  // One object shared by every caller, so changing its Timeout changes it for all of them.
  static Dial dial(std::chrono::seconds(10));
  return dial;
}

}  // namespace cryptutil
