#pragma once
// The SOCKS5 client: one control connection to an upstream SOCKS5 server, method negotiation
// (none, or user name and password) and one request on it. Built, negotiated, used for one
// request and dropped.
#include <memory>
#include <string>

#include "cryptutil/dial.h"
#include "platform/tcp_conn.h"
#include "socks5/socks5.h"

namespace socks5 {

class Client {
 public:
  // Resolves `addr` ("host:port") for TCP and UDP; opens nothing. `dialer` reaches the server
  // (null: the library's Dial).
  static platform::Task<std::error_code> NewClient(std::string addr, std::string userName,
                                                   std::string password, int tcpTimeout,
                                                   int tcpDeadline, int udpDeadline,
                                                   std::unique_ptr<Client>& out,
                                                   cryptutil::Dialer* dialer = nullptr);

  // Opens the control connection (TCPConn, which the caller owns from then on, whatever the
  // outcome) and negotiates: method 2 with user name and password when both are set, else 0.
  platform::Task<std::error_code> Negotiate();
  // Sends `request` on the control connection and reads the reply; a reply other than success
  // is "Host unreachable".
  platform::Task<Result<Reply>> Request(const socks5::Request& request);

  std::string UserName;
  std::string Password;
  platform::tcp::endpoint TCPAddr;
  std::unique_ptr<platform::TcpConn> TCPConn;
  platform::udp::endpoint UDPAddr;  // kept for the caller
  int TCPDeadline = 0;
  int TCPTimeout = 0;
  int UDPDeadline = 0;  // kept for the caller

 private:
  platform::Task<std::error_code> Authenticate();

  cryptutil::Dialer* dialer_ = nullptr;
};

}  // namespace socks5
