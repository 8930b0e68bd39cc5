#pragma once
// The SOCKS5 front of the client modes: a handler of the SOCKS5 server framework that carries
// CONNECT requests and UDP datagrams through an Upstream. The same handler serves every
// protocol; the hook is consulted first on every request and datagram.
#include <memory>

#include "plugin/plugin.h"
#include "socks5/server.h"
#include "vexil/seams/upstream.h"

namespace vexil {

class UpstreamHandler final : public socks5::Handler {
 public:
  UpstreamHandler(std::shared_ptr<const Upstream> upstream,
                  std::shared_ptr<plugin::Socks5Middleman> hook)
      : upstream_(std::move(upstream)), hook_(std::move(hook)) {}

  // CONNECT opens a stream through the upstream and relays; UDP ASSOCIATE holds the control
  // connection; other commands are refused.
  platform::Task<std::error_code> TCPHandle(socks5::Server& front, platform::Conn& c,
                                            const socks5::Request& request) override;
  // Seals the datagram (address block and data) and sends it through the application
  // address's exchange, whose replies come back as datagrams naming the application's own
  // address.
  platform::Task<std::error_code> UDPHandle(socks5::Server& front,
                                            const platform::udp::endpoint& clientAddr,
                                            const socks5::Datagram& datagram) override;

 private:
  platform::Task<std::error_code> Connect(platform::Conn& c, const socks5::Request& request);

  std::shared_ptr<const Upstream> upstream_;
  std::shared_ptr<plugin::Socks5Middleman> hook_;
};

}  // namespace vexil
