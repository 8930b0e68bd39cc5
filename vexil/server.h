#pragma once
// The native server: native TCP streams and UDP packets in, plain connections to the
// destinations they name out.
#include <memory>
#include <string>

#include "platform/expiring_cache.h"
#include "platform/tcp_conn.h"
#include "platform/udp_conn.h"
#include "plugin/plugin.h"
#include "socks5/exchange.h"

namespace vexil {

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Resolves addr for TCP and UDP and creates the exchange cache; opens nothing.
  static platform::Task<std::error_code> NewServer(std::string addr, std::string password,
                                                   int tcpTimeout, int tcpDeadline,
                                                   int udpDeadline, std::shared_ptr<Server>& out);

  void SetTokenChecker(std::shared_ptr<plugin::TokenChecker> checker) {
    TokenChecker = std::move(checker);
  }

  // Runs the TCP and the UDP side and returns the first error of either.
  platform::Task<std::error_code> ListenAndServe();
  platform::Task<std::error_code> RunTCPServer();
  platform::Task<std::error_code> RunUDPServer();
  // Serves one accepted connection; the caller closes it.
  platform::Task<std::error_code> TCPHandle(platform::Conn& c);
  // Serves one received packet, opened in place.
  platform::Task<std::error_code> UDPHandle(platform::udp::endpoint clientAddr,
                                            std::span<std::uint8_t> packet);
  // Closes the listener and the UDP socket; the loops then end with their errors.
  std::error_code Shutdown();

  std::string Password;
  platform::tcp::endpoint TCPAddr;
  platform::udp::endpoint UDPAddr;
  std::shared_ptr<platform::tcp::acceptor> TCPListen;
  platform::UdpConnPtr UDPConn;
  std::unique_ptr<platform::ExpiringCache<std::shared_ptr<socks5::UDPExchange>>> UDPExchanges;
  int TCPDeadline = 0;
  int TCPTimeout = 0;
  int UDPDeadline = 0;
  std::shared_ptr<plugin::TokenChecker> TokenChecker;

 private:
  platform::Task<void> ServeConn(platform::tcp::socket socket);
  platform::Task<void> ServeDatagram(platform::udp::endpoint from,
                                     std::unique_ptr<std::uint8_t[]> buffer, std::size_t n);
  platform::Task<void> ForwardToDestination(platform::Conn& c, platform::Conn& remote,
                                            class FrameReader& reader);
  platform::Task<void> ReplyToClient(platform::Conn& c, platform::Conn& remote);
  platform::Task<void> ExchangeReplies(std::shared_ptr<socks5::UDPExchange> exchange);
};

// Builds a server and runs it.
platform::Task<std::error_code> RunServer(std::string address, std::string password,
                                          int tcpTimeout, int tcpDeadline, int udpDeadline);

}  // namespace vexil
