#pragma once
// The generic server: a TCP listener and a UDP socket on one address; each accepted stream is
// read by the protocol up to its destination, dialled and relayed; each packet goes through
// the client address's UDP exchange. A protocol is the only thing a server mode brings.
#include <memory>
#include <string>

#include "platform/exchange_table.h"
#include "platform/listeners.h"
#include "platform/tcp_conn.h"
#include "vexil/server_protocol.h"

namespace vexil {

class ProxyServer : public std::enable_shared_from_this<ProxyServer> {
 public:
  virtual ~ProxyServer() = default;

  // Runs the TCP and the UDP side and returns the first error of either.
  platform::Task<std::error_code> ListenAndServe();
  platform::Task<std::error_code> RunTCPServer();
  platform::Task<std::error_code> RunUDPServer();
  // Serves one accepted connection; the caller closes it.
  platform::Task<std::error_code> TCPHandle(platform::Conn& c);
  // Serves one received packet, opened in place.
  platform::Task<std::error_code> UDPHandle(platform::udp::endpoint clientAddr,
                                            std::span<std::uint8_t> packet);
  // Closes the listener and the UDP socket, now or as soon as they open; the loops then end
  // with their errors.
  std::error_code Shutdown();
  // Both sockets are open and Shutdown has not been called.
  bool Listening() const { return listeners_->TCPOpen() && listeners_->UDPOpen(); }

  platform::tcp::endpoint TCPAddr;
  platform::udp::endpoint UDPAddr;
  int TCPDeadline = 0;
  int TCPTimeout = 0;
  int UDPDeadline = 0;
  std::shared_ptr<platform::ExchangeTable> UDPExchanges;  // made when serving starts

 protected:
  // Resolves addr for TCP and UDP; opens nothing.
  platform::Task<std::error_code> Init(const std::string& addr, int tcpTimeout, int tcpDeadline,
                                       int udpDeadline);
  // The protocol, fixed when serving starts.
  virtual std::shared_ptr<const ServerProtocol> MakeProtocol() const = 0;

 private:
  void Freeze();
  static platform::Task<void> ServeConn(std::shared_ptr<ProxyServer> self,
                                        platform::tcp::socket socket);
  static platform::Task<void> ServeDatagram(std::shared_ptr<ProxyServer> self,
                                            platform::udp::endpoint from,
                                            std::unique_ptr<std::uint8_t[]> buffer,
                                            std::size_t n);

  std::shared_ptr<platform::Listeners> listeners_ = std::make_shared<platform::Listeners>();
  std::shared_ptr<const ServerProtocol> protocol_;
  std::once_flag frozen_;
};

// A server mode's constructor: (addr, password, tcpTimeout, tcpDeadline, udpDeadline, out).
template <typename Mode>
using NewServerFunction = platform::Task<std::error_code> (*)(std::string, std::string, int, int,
                                                              int, std::shared_ptr<Mode>&);

// A server mode's run function: builds the mode with `make` and runs it; a construction error
// is returned at once.
template <typename Mode, NewServerFunction<Mode> make>
platform::Task<std::error_code> RunProxyServer(std::string addr, std::string password,
                                               int tcpTimeout, int tcpDeadline, int udpDeadline) {
  std::shared_ptr<Mode> server;
  if (auto ec = co_await make(std::move(addr), std::move(password), tcpTimeout, tcpDeadline,
                              udpDeadline, server)) {
    co_return ec;
  }
  co_return co_await server->ListenAndServe();
}

}  // namespace vexil
