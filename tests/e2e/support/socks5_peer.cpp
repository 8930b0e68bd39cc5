/*
 * Builds SOCKS5 messages byte by byte and exchanges them over one TCP socket, closed by the
 * destructor. Greet goes first, then Request; Send, Receive and Closed then work on the same
 * stream. Send reports failure as false, Receive as a short result.
 */
#include "tests/e2e/support/socks5_peer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/e2e/support/process.h"

namespace e2e {

Bytes IPv4Block(const std::string& ipv4, std::uint16_t port) {
  in_addr a{};
  ::inet_pton(AF_INET, ipv4.c_str(), &a);
  auto* b = reinterpret_cast<std::uint8_t*>(&a.s_addr);
  // The port goes high byte first: 8388 becomes 32, 196.
  return {1, b[0], b[1], b[2], b[3], std::uint8_t(port >> 8), std::uint8_t(port)};
}

Bytes Socks5Datagram(const std::string& ipv4, std::uint16_t port, const std::string& data) {
  Bytes datagram{0, 0, 0};
  Bytes block = IPv4Block(ipv4, port);
  datagram.insert(datagram.end(), block.begin(), block.end());
  datagram.insert(datagram.end(), data.begin(), data.end());
  return datagram;
}

Socks5Peer::Socks5Peer(std::uint16_t port, int timeout_ms)
    : fd_(ConnectTCP(port, std::chrono::milliseconds(timeout_ms))) {}

Socks5Peer::~Socks5Peer() {
  if (fd_ >= 0) ::close(fd_);
}

bool Socks5Peer::Send(const Bytes& bytes) {
  // MSG_NOSIGNAL makes a closed connection fail the send instead of killing the test with SIGPIPE.
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

Bytes Socks5Peer::Receive(std::size_t n) {
  Bytes out(n);
  std::size_t got = 0;
  // TCP may deliver a reply in pieces.
  while (got < n) {
    ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += std::size_t(r);
  }
  out.resize(got);
  return out;
}

bool Socks5Peer::Closed() {
  std::uint8_t b;
  ssize_t r = ::recv(fd_, &b, 1, 0);
  // A time-out gives false, as does a byte, which is consumed.
  return r == 0 || (r < 0 && errno == ECONNRESET);
}

bool Socks5Peer::Greet() { return Send({5, 1, 0}) && Receive(2) == Bytes{5, 0}; }

Bytes Socks5Peer::Request(std::uint8_t cmd, const std::string& ipv4, std::uint16_t port) {
  Bytes request{5, cmd, 0};
  Bytes block = IPv4Block(ipv4, port);
  request.insert(request.end(), block.begin(), block.end());
  if (!Send(request)) return {};
  // 3 header bytes plus a 7-byte IPv4 block.
  return Receive(10);
}

}  // namespace e2e
