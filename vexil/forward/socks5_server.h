#pragma once
// The raw SOCKS5 server: the SOCKS5 framework serving every request directly from this host
// (ListenAndServe, the `socks5` command), or passing each one on to an upstream SOCKS5 server
// (ListenAndForward, for callers of the library).
#include <memory>
#include <string>

#include "plugin/plugin.h"
#include "socks5/server.h"
#include "vexil/forward/socks5_forward.h"

namespace vexil {

class Socks5Server {
 public:
  // Builds the framework server (user name and password required only when both are set);
  // opens nothing.
  static platform::Task<std::error_code> NewSocks5Server(
      std::string addr, std::string ip, std::string userName, std::string password,
      int tcpTimeout, int tcpDeadline, int udpDeadline, int udpSessionTime,
      std::shared_ptr<Socks5Server>& out);

  // Consulted first on every request and datagram, in forwarding mode only.
  void SetSocks5Middleman(std::shared_ptr<plugin::Socks5Middleman> hook) {
    Socks5Middleman = std::move(hook);
  }

  // Serves every request directly (the framework's DefaultHandle).
  platform::Task<std::error_code> ListenAndServe();
  // Passes every request on to the SOCKS5 server at `address`, with these credentials (empty:
  // none), and relays UDP through its relay.
  platform::Task<std::error_code> ListenAndForward(std::string address, std::string userName,
                                                   std::string password);
  std::error_code Shutdown() { return Server->Stop(); }

  std::shared_ptr<socks5::Server> Server;
  std::shared_ptr<plugin::Socks5Middleman> Socks5Middleman;
  int TCPTimeout = 0;
  int TCPDeadline = 0;
  int UDPDeadline = 0;
  int UDPSessionTime = 0;
  std::string ForwardAddress;
  std::string ForwardUserName;
  std::string ForwardPassword;
  // The upstream's UDP relay addresses, under "RUA" and under each client IP.
  std::shared_ptr<RelayAddresses> Cache;
};

platform::Task<std::error_code> RunSocks5Server(std::string addr, std::string ip,
                                                std::string userName, std::string password,
                                                int tcpTimeout, int tcpDeadline, int udpDeadline,
                                                int udpSessionTime);

}  // namespace vexil
