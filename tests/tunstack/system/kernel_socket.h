#pragma once
// Plain sockets of the test namespace: a UDP sender/receiver and a non-blocking TCP connect
// whose outcome the test waits for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace systemtest {

inline sockaddr_in Address(const char* ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip, &a.sin_addr) != 1) throw std::invalid_argument(ip);
  return a;
}

class Socket {
 public:
  explicit Socket(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

  void Bind(const char* ip, std::uint16_t port) {
    sockaddr_in a = Address(ip, port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
  }
  std::uint16_t LocalPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  bool SendTo(const char* ip, std::uint16_t port, const std::string& data) {
    sockaddr_in a = Address(ip, port);
    return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(data.size());
  }
  // One datagram; empty after 5 seconds without one.
  std::vector<std::uint8_t> Receive() {
    std::vector<std::uint8_t> in(65536);
    ssize_t n = ::recv(fd_, in.data(), in.size(), 0);
    in.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return in;
  }
  // Starts a connect without waiting for it.
  void StartConnect(const char* ip, std::uint16_t port) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    sockaddr_in a = Address(ip, port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno != EINPROGRESS) {
      throw std::runtime_error("connect did not start");
    }
  }
  // The outcome of the connect: 0 when connected, the errno when refused, -1 on time-out.
  int ConnectOutcome(int timeout_ms = 5000) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return -1;
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
    return error;
  }

 private:
  int fd_;
};

}  // namespace systemtest
