#pragma once
// The generic client: a local SOCKS5 front (or, with --http, an HTTP front on the same listen
// address) whose requests and datagrams all travel through one upstream. The fronts are the
// shared ones; the upstream is the only thing a client mode brings.
#include <memory>
#include <string>

#include "platform/listeners.h"
#include "plugin/plugin.h"
#include "socks5/server.h"
#include "vexil/seams/upstream.h"

namespace vexil {

class ProxyClient {
 public:
  virtual ~ProxyClient() = default;

  // Hooks, installed before serving starts.
  void SetSocks5Middleman(std::shared_ptr<plugin::Socks5Middleman> hook) {
    Socks5Middleman = std::move(hook);
  }
  void SetHTTPMiddleman(std::shared_ptr<plugin::HTTPMiddleman> hook) {
    HTTPMiddleman = std::move(hook);
  }

  // Runs the SOCKS5 front.
  platform::Task<std::error_code> ListenAndServe();
  // Runs the HTTP front on the same listen address instead.
  platform::Task<std::error_code> ListenAndServeHTTP();
  // Stops whichever front runs, now or as soon as it opens.
  std::error_code Shutdown();

  std::shared_ptr<socks5::Server> Server;  // the local front
  int UDPDeadline = 0;
  std::shared_ptr<plugin::Socks5Middleman> Socks5Middleman;
  std::shared_ptr<plugin::HTTPMiddleman> HTTPMiddleman;

 protected:
  // Builds the SOCKS5 front (no authentication, CONNECT and UDP ASSOCIATE) on addr, announcing
  // ip with addr's port for UDP; opens nothing.
  platform::Task<std::error_code> Init(std::string addr, std::string ip, int tcpTimeout,
                                       int tcpDeadline, int udpDeadline, int udpSessionTime);
  // The upstream, made when a front starts.
  virtual std::shared_ptr<const Upstream> MakeUpstream() const = 0;

 private:
  std::shared_ptr<platform::Listeners> http_listeners_ = std::make_shared<platform::Listeners>();
};

// A client mode's constructor: (listen, ip, server, password, tcpTimeout, tcpDeadline,
// udpDeadline, udpSessionTime, out).
template <typename Mode>
using NewClientFunction = platform::Task<std::error_code> (*)(std::string, std::string, std::string,
                                                              std::string, int, int, int, int,
                                                              std::shared_ptr<Mode>&);

// A client mode's run function: builds the mode with `make` and runs its SOCKS5 front, or with
// `http` its HTTP front; a construction error is returned at once.
template <typename Mode, NewClientFunction<Mode> make, bool http>
platform::Task<std::error_code> RunProxyClient(std::string listen, std::string ip,
                                               std::string server, std::string password,
                                               int tcpTimeout, int tcpDeadline, int udpDeadline,
                                               int udpSessionTime) {
  std::shared_ptr<Mode> client;
  if (auto ec =
          co_await make(std::move(listen), std::move(ip), std::move(server), std::move(password),
                        tcpTimeout, tcpDeadline, udpDeadline, udpSessionTime, client)) {
    co_return ec;
  }
  // Not one co_await of a conditional expression (the g++ 12 rule, platform/asio.h): it bit
  // when serving ended at once (a listen address that is taken).
  if (http) co_return co_await client->ListenAndServeHTTP();
  co_return co_await client->ListenAndServe();
}

}  // namespace vexil
