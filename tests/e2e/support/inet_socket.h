/*
 * Address and Text convert between numeric IPv4 text and the kernel's address form. InetSocket
 * opens its descriptor on construction, and Bind and Connect both build their argument through
 * Address. Traffic itself goes through the descriptor that get() hands out, which stays owned by
 * the object.
 */
#pragma once
// A plain IPv4 socket for tests that act as an application or a destination: 10-second
// time-outs on every receive and send, closed on destruction.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace e2e {

inline sockaddr_in Address(const std::string& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // inet_pton takes only dotted-quad text, so a name such as "localhost" throws here instead of
  // being looked up.
  if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) throw std::invalid_argument(ip);
  return a;
}

// "ip:port"
inline std::string Text(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

class InetSocket {
 public:
  explicit InetSocket(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // SO_REUSEADDR is consulted by bind, so it has to be set before Bind runs.
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  ~InetSocket() { ::close(fd_); }
  InetSocket(const InetSocket&) = delete;
  InetSocket& operator=(const InetSocket&) = delete;
  int get() const { return fd_; }
  void Bind(const std::string& ip, std::uint16_t port) {
    sockaddr_in a = Address(ip, port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("bind " + ip + ": " + std::strerror(errno));
    }
  }
  // A refused or timed-out connection returns false, while a malformed `ip` still throws from
  // Address.
  bool Connect(const std::string& ip, std::uint16_t port) {
    sockaddr_in a = Address(ip, port);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }

 private:
  int fd_;
};

}  // namespace e2e
