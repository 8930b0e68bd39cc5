#pragma once
// Local echo servers for end-to-end tests: what they receive, they send back. Each runs on
// 127.0.0.1 with a port the kernel picked, in threads of its own, until destroyed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// Accepts on 127.0.0.1 (a port the kernel picked) in a thread of its own and serves each
// connection in a thread of its own, until destroyed; `serve` closes nothing.
class TcpPeer {
 public:
  using Serve = std::function<void(int connection, const std::atomic<bool>& stop)>;
  explicit TcpPeer(Serve serve);
  ~TcpPeer();
  std::uint16_t port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
};

class TcpEcho {
 public:
  TcpEcho();
  std::uint16_t port() const { return peer_.port(); }
  int accepted() const { return peer_.accepted(); }

 private:
  TcpPeer peer_;
};

// Reads each connection's request until the client ends its side (a half-close), then answers
// with ReplyTo(request) and closes: what an HTTP/1.0 server or `nc -N` peer does.
class TcpAnswerAtEnd {
 public:
  TcpAnswerAtEnd();
  std::uint16_t port() const { return peer_.port(); }
  // The answer to `request`: its length in a line, then 1 MiB that depends on its bytes.
  static std::string ReplyTo(const std::string& request);

 private:
  TcpPeer peer_;
};

class UdpEcho {
 public:
  UdpEcho();
  ~UdpEcho();
  std::uint16_t port() const { return port_; }
  // The source "ip:port" of the last datagram received.
  std::string last_sender() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::atomic<std::uint32_t> last_ip_{0};
  mutable std::atomic<std::uint16_t> last_port_{0};
};

}  // namespace e2e
