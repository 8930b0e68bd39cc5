/*
 * Wraps the framework's SOCKS5 server, which serves requests itself or hands them to a forwarding
 * handler. The mode is chosen by the serving call: construction is the same for both and prepares
 * the relay address cache either way.
 */
#include "vexil/forward/socks5_server.h"

#include "platform/runtime.h"

namespace vexil {

using platform::Task;

Task<std::error_code> Socks5Server::NewSocks5Server(std::string addr, std::string ip,
                                                    std::string userName, std::string password,
                                                    int tcpTimeout, int tcpDeadline,
                                                    int udpDeadline, int udpSessionTime,
                                                    std::shared_ptr<Socks5Server>& out) {
  auto s = std::make_shared<Socks5Server>();
  if (auto ec = co_await socks5::Server::NewClassicServer(
          std::move(addr), std::move(ip), std::move(userName), std::move(password), tcpTimeout,
          tcpDeadline, udpDeadline, udpSessionTime, s->Server)) {
    co_return ec;
  }
  // Shared with the forwarding handler: its TCP side records the upstream's relay address here and
  // its UDP side looks it up for a client's first datagram.
  s->Cache = std::make_shared<RelayAddresses>(platform::Io().get_executor());
  s->TCPTimeout = tcpTimeout;
  s->TCPDeadline = tcpDeadline;
  s->UDPDeadline = udpDeadline;
  s->UDPSessionTime = udpSessionTime;
  out = std::move(s);
  co_return std::error_code{};
}

// A null handler leaves requests to the framework, so neither the middleman nor the cache takes
// part.
Task<std::error_code> Socks5Server::ListenAndServe() { return Server->Run(nullptr); }

Task<std::error_code> Socks5Server::ListenAndForward(std::string address, std::string userName,
                                                     std::string password) {
  ForwardAddress = std::move(address);
  ForwardUserName = std::move(userName);
  ForwardPassword = std::move(password);
  // The handler gets its own constant copy, so later changes to the public Forward fields or
  // timeouts don't reach a running server.
  auto settings = std::make_shared<const ForwardSettings>(
      ForwardSettings{.Address = ForwardAddress,
                      .UserName = ForwardUserName,
                      .Password = ForwardPassword,
                      .TCPTimeout = TCPTimeout,
                      .TCPDeadline = TCPDeadline,
                      .UDPDeadline = UDPDeadline});
  // The middleman is handed over at this call; one installed afterwards is not seen by this
  // handler.
  return Server->Run(std::make_shared<ForwardHandle>(settings, Cache, Socks5Middleman));
}

Task<std::error_code> RunSocks5Server(std::string addr, std::string ip, std::string userName,
                                      std::string password, int tcpTimeout, int tcpDeadline,
                                      int udpDeadline, int udpSessionTime) {
  std::shared_ptr<Socks5Server> server;
  if (auto ec = co_await Socks5Server::NewSocks5Server(
          std::move(addr), std::move(ip), std::move(userName), std::move(password), tcpTimeout,
          tcpDeadline, udpDeadline, udpSessionTime, server)) {
    co_return ec;
  }
  // Awaited here so that the local pointer keeps the server alive while it serves.
  co_return co_await server->ListenAndServe();
}

}  // namespace vexil
