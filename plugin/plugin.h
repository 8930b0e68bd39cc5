#pragma once
// Hooks a caller may install into a mode; the command line installs none.
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/asio.h"
#include "platform/conn.h"
#include "plugin/token.h"

namespace socks5 {
class Server;
struct Request;
struct Datagram;
}  // namespace socks5

namespace plugin {

// (handled, error): a hook that handled the request, or failed, ends the front's own work.
using HookResult = std::pair<bool, std::error_code>;

// Consulted first by a SOCKS5 front on every request and datagram.
class Socks5Middleman {
 public:
  virtual ~Socks5Middleman() = default;
  virtual asio::awaitable<HookResult> TCPHandle(socks5::Server& server, platform::Conn& conn,
                                                const socks5::Request& request) = 0;
  virtual asio::awaitable<HookResult> UDPHandle(socks5::Server& server,
                                                const platform::udp::endpoint& client_addr,
                                                const socks5::Datagram& datagram) = 0;
};

// Consulted by an HTTP front once it has read a request head.
class HTTPMiddleman {
 public:
  virtual ~HTTPMiddleman() = default;
  virtual asio::awaitable<HookResult> Handle(std::string_view method, std::string_view address,
                                             std::span<const uint8_t> head,
                                             platform::Conn& conn) = 0;
};

}  // namespace plugin
