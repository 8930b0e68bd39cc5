#pragma once
// A SOCKS5 client written for the tests: raw bytes over a blocking socket, so tests see the
// exact replies.
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

using Bytes = std::vector<std::uint8_t>;

class Socks5Peer {
 public:
  explicit Socks5Peer(std::uint16_t port, int timeout_ms = 5000);
  ~Socks5Peer();
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Send(const Bytes& bytes);
  // Exactly n bytes, or fewer when the stream ends or times out.
  Bytes Receive(std::size_t n);
  // True when the peer closes (or resets) before sending anything more.
  bool Closed();

  // Method negotiation offering no authentication; true when 05 00 comes back.
  bool Greet();
  // A request of `cmd` for an IPv4 address; returns the 10-byte reply (fewer on close).
  Bytes Request(std::uint8_t cmd, const std::string& ipv4, std::uint16_t port);

 private:
  int fd_ = -1;
};

// 127.0.0.1:port as SOCKS5 address bytes: 01 7f 00 00 01 PORT.
Bytes IPv4Block(const std::string& ipv4, std::uint16_t port);

// A SOCKS5 UDP datagram: reserved and fragment bytes (0 0 0), the address block, the data.
Bytes Socks5Datagram(const std::string& ipv4, std::uint16_t port, const std::string& data);

}  // namespace e2e
