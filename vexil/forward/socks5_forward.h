#pragma once
// The forwarding handler of the raw SOCKS5 server: every request goes on to an upstream SOCKS5
// server on a control connection of its own, and datagrams go through the upstream's UDP relay.
#include <memory>
#include <optional>
#include <string>

#include "platform/expiring_cache.h"
#include "plugin/plugin.h"
#include "socks5/server.h"

namespace vexil {

struct ForwardSettings {
  std::string Address;  // the upstream SOCKS5 server, host:port
  std::string UserName;
  std::string Password;
  int TCPTimeout = 0;
  int TCPDeadline = 0;
  int UDPDeadline = 0;
};

// The upstream's UDP relay addresses. The first forwarded association's stays under "RUA" for
// the cache's expiry; each client IP's latest one stays under that IP while its association
// lasts, so that a client's datagrams reach the relay the upstream opened for it (upstreams
// such as dante open one per association).
class RelayAddresses {
 public:
  explicit RelayAddresses(asio::any_io_executor ex) : cache_(std::move(ex)) {}

  void Remember(const asio::ip::address& client, const std::string& relay);
  void Forget(const asio::ip::address& client, const std::string& relay);
  // The client IP's relay, else the "RUA" one.
  std::optional<std::string> Find(const asio::ip::address& client) const;

 private:
  platform::ExpiringCache<std::string> cache_;
};

class ForwardHandle final : public socks5::Handler {
 public:
  ForwardHandle(std::shared_ptr<const ForwardSettings> settings,
                std::shared_ptr<RelayAddresses> relays,
                std::shared_ptr<plugin::Socks5Middleman> hook)
      : settings_(std::move(settings)), relays_(std::move(relays)), hook_(std::move(hook)) {}

  // Negotiates with the upstream, passes the request on and answers the client: CONNECT then
  // relays, UDP ASSOCIATE holds both control connections. Upstream failures are answered REP 5.
  platform::Task<std::error_code> TCPHandle(socks5::Server& server, platform::Conn& conn,
                                            const socks5::Request& request) override;
  // Sends the datagram as received through the client's exchange, whose socket is connected to
  // the upstream's relay.
  platform::Task<std::error_code> UDPHandle(socks5::Server& server,
                                            const platform::udp::endpoint& clientAddr,
                                            const socks5::Datagram& datagram) override;

 private:
  std::shared_ptr<const ForwardSettings> settings_;
  std::shared_ptr<RelayAddresses> relays_;
  std::shared_ptr<plugin::Socks5Middleman> hook_;
};

}  // namespace vexil
