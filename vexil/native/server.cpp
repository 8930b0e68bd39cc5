/*
 * Builds the native server in two stages: NewServer resolves the address and stores the password,
 * and MakeProtocol later turns the password and token checker into the protocol.
 */
#include "vexil/native/server.h"

#include "vexil/native/native_server_protocol.h"

namespace vexil {

platform::Task<std::error_code> Server::NewServer(std::string addr, std::string password,
                                                  int tcpTimeout, int tcpDeadline, int udpDeadline,
                                                  std::shared_ptr<Server>& out) {
  auto s = std::make_shared<Server>();
  if (auto ec = co_await s->Init(addr, tcpTimeout, tcpDeadline, udpDeadline)) co_return ec;
  s->Password = std::move(password);
  out = std::move(s);
  co_return std::error_code{};
}

// Freeze calls this once, so both fields must be set before serving starts.
std::shared_ptr<const ServerProtocol> Server::MakeProtocol() const {
  return std::make_shared<const NativeServerProtocol>(Password, TokenChecker);
}

}  // namespace vexil
