#pragma once
// The native client: a local SOCKS5 front (or, with --http, an HTTP front) whose requests and
// datagrams all travel through one native server.
#include <memory>
#include <string>

#include "plugin/plugin.h"
#include "socks5/server.h"
#include "vexil/native_stream.h"

namespace vexil {

class Client : public socks5::Handler, public std::enable_shared_from_this<Client> {
 public:
  // Builds the SOCKS5 front (no authentication, CONNECT and UDP ASSOCIATE) on addr, announcing
  // ip with addr's port for UDP; opens nothing.
  static platform::Task<std::error_code> NewClient(std::string addr, std::string ip,
                                                   std::string server, std::string password,
                                                   int tcpTimeout, int tcpDeadline,
                                                   int udpDeadline, int udpSessionTime,
                                                   std::shared_ptr<Client>& out);

  void SetTokenGetter(std::shared_ptr<plugin::TokenGetter> getter) {
    Settings.TokenGetter = std::move(getter);
  }
  void SetSocks5Middleman(std::shared_ptr<plugin::Socks5Middleman> hook) {
    Socks5Middleman = std::move(hook);
  }
  void SetHTTPMiddleman(std::shared_ptr<plugin::HTTPMiddleman> hook) {
    HTTPMiddleman = std::move(hook);
  }

  // Runs the SOCKS5 front with this client as its handler.
  platform::Task<std::error_code> ListenAndServe();
  // Runs the HTTP front on the same listen address instead.
  platform::Task<std::error_code> ListenAndServeHTTP();
  // Stops the front (and the HTTP listener).
  std::error_code Shutdown();

  platform::Task<std::error_code> TCPHandle(socks5::Server& front, platform::Conn& c,
                                            const socks5::Request& request) override;
  platform::Task<std::error_code> UDPHandle(socks5::Server& front,
                                            const platform::udp::endpoint& a,
                                            const socks5::Datagram& datagram) override;

  std::shared_ptr<socks5::Server> Server;  // the local front
  StreamSettings Settings;                 // RemoteAddr, Password, TCPTimeout, TCPDeadline, TokenGetter
  int UDPDeadline = 0;
  std::shared_ptr<platform::tcp::acceptor> TCPListen;  // the HTTP front's listener
  std::shared_ptr<plugin::Socks5Middleman> Socks5Middleman;
  std::shared_ptr<plugin::HTTPMiddleman> HTTPMiddleman;

 private:
  platform::Task<std::error_code> Connect(platform::Conn& c, const socks5::Request& request);
  std::error_code SendThrough(socks5::UDPExchange& exchange,
                              std::vector<std::uint8_t> plaintext);
  platform::Task<void> ExchangeReplies(std::shared_ptr<socks5::Server> front,
                                       std::shared_ptr<socks5::UDPExchange> exchange);
};

platform::Task<std::error_code> RunClient(std::string listen, std::string ip, std::string server,
                                          std::string password, int tcpTimeout, int tcpDeadline,
                                          int udpDeadline, int udpSessionTime);
platform::Task<std::error_code> RunClientAsHTTP(std::string listen, std::string ip,
                                                std::string server, std::string password,
                                                int tcpTimeout, int tcpDeadline, int udpDeadline,
                                                int udpSessionTime);

}  // namespace vexil
