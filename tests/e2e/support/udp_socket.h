#pragma once
// A UDP socket on 127.0.0.1 (a port the kernel picks) for end-to-end tests, with a receive
// time-out.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "tests/e2e/support/process.h"

namespace e2e {

// Waits until something holds UDP port `port` of 127.0.0.1 (a server opens its UDP socket apart
// from its TCP listener, so a TCP port that accepts says nothing of it); false on time-out.
inline bool WaitForUDPPort(std::uint16_t port,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    try {
      BoundSocket probe(SOCK_DGRAM, port);
    } catch (const std::runtime_error&) {
      return true;  // taken
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class UdpSocket {
 public:
  explicit UdpSocket(int timeout_seconds = 5) : socket_(SOCK_DGRAM, 0) {
    timeval tv{timeout_seconds, 0};
    ::setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  std::uint16_t port() const { return socket_.port(); }

  bool SendTo(std::uint16_t port, const std::vector<std::uint8_t>& data) {
    sockaddr_in to = BoundSocket::Loopback(port);
    return ::sendto(socket_.fd(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == ssize_t(data.size());
  }
  // One datagram; empty on time-out.
  std::vector<std::uint8_t> Receive() {
    std::vector<std::uint8_t> in(65536);
    ssize_t n = ::recv(socket_.fd(), in.data(), in.size(), 0);
    in.resize(n > 0 ? std::size_t(n) : 0);
    return in;
  }

 private:
  BoundSocket socket_;
};

}  // namespace e2e
