#pragma once
// The native server: native TCP streams and UDP packets in, plain connections to the
// destinations they name out. The generic server does the serving; this is its protocol.
#include <memory>
#include <string>

#include "plugin/plugin.h"
#include "vexil/seams/proxy_server.h"

namespace vexil {

class Server final : public ProxyServer {
 public:
  // Resolves addr for TCP and UDP; opens nothing.
  static platform::Task<std::error_code> NewServer(std::string addr, std::string password,
                                                   int tcpTimeout, int tcpDeadline,
                                                   int udpDeadline, std::shared_ptr<Server>& out);

  // Installs the token check; before serving starts.
  void SetTokenChecker(std::shared_ptr<plugin::TokenChecker> checker) {
    TokenChecker = std::move(checker);
  }

  std::string Password;
  std::shared_ptr<plugin::TokenChecker> TokenChecker;

 protected:
  std::shared_ptr<const ServerProtocol> MakeProtocol() const override;
};

// Builds a server and runs it.
inline constexpr auto* RunServer = &RunProxyServer<Server, &Server::NewServer>;

}  // namespace vexil
