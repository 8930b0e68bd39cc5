#pragma once
// The native client: a local SOCKS5 front (or, with --http, an HTTP front) whose requests and
// datagrams all travel through one native server. The fronts are the shared ones; this is the
// native upstream behind them.
#include <memory>
#include <string>

#include "platform/listeners.h"
#include "plugin/plugin.h"
#include "socks5/server.h"
#include "vexil/native_upstream.h"

namespace vexil {

class Client {
 public:
  // Builds the SOCKS5 front (no authentication, CONNECT and UDP ASSOCIATE) on addr, announcing
  // ip with addr's port for UDP; opens nothing.
  static platform::Task<std::error_code> NewClient(std::string addr, std::string ip,
                                                   std::string server, std::string password,
                                                   int tcpTimeout, int tcpDeadline,
                                                   int udpDeadline, int udpSessionTime,
                                                   std::shared_ptr<Client>& out);

  // Hooks, installed before serving starts.
  void SetTokenGetter(std::shared_ptr<plugin::TokenGetter> getter) {
    Settings.TokenGetter = std::move(getter);
  }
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
  NativeSettings Settings;                 // RemoteAddr, Password, TCPTimeout, TCPDeadline, TokenGetter
  int UDPDeadline = 0;
  std::shared_ptr<plugin::Socks5Middleman> Socks5Middleman;
  std::shared_ptr<plugin::HTTPMiddleman> HTTPMiddleman;

 private:
  std::shared_ptr<platform::Listeners> http_listeners_ = std::make_shared<platform::Listeners>();
};

platform::Task<std::error_code> RunClient(std::string listen, std::string ip, std::string server,
                                          std::string password, int tcpTimeout, int tcpDeadline,
                                          int udpDeadline, int udpSessionTime);
platform::Task<std::error_code> RunClientAsHTTP(std::string listen, std::string ip,
                                                std::string server, std::string password,
                                                int tcpTimeout, int tcpDeadline, int udpDeadline,
                                                int udpSessionTime);

}  // namespace vexil
