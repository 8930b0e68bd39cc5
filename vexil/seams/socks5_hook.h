#pragma once
// The Socks5Middleman hook as every SOCKS5 front consults it, first on each request and
// datagram. Each returns the error that ends the front's own work, or nothing to go on.
#include <optional>

#include "plugin/plugin.h"
#include "socks5/socks5.h"
#include "vexil/seams/error_reply.h"

namespace vexil {

// An error the hook did not handle is answered with ErrorReply; a handled request, failed or
// not, is the hook's.
inline platform::Task<std::optional<std::error_code>> AskSocks5Middleman(
    plugin::Socks5Middleman* hook, socks5::Server& server, platform::Conn& conn,
    const socks5::Request& request) {
  if (!hook) co_return std::nullopt;
  auto [handled, ec] = co_await hook->TCPHandle(server, conn, request);
  if (ec && !handled) co_return co_await ErrorReply(request, conn, ec);
  if (ec || handled) co_return ec;
  co_return std::nullopt;
}

inline platform::Task<std::optional<std::error_code>> AskSocks5Middleman(
    plugin::Socks5Middleman* hook, socks5::Server& server, const platform::udp::endpoint& client,
    const socks5::Datagram& datagram) {
  if (!hook) co_return std::nullopt;
  auto [handled, ec] = co_await hook->UDPHandle(server, client, datagram);
  if (ec || handled) co_return ec;
  co_return std::nullopt;
}

}  // namespace vexil
