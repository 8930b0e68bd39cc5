#pragma once
// Loopback helpers for tests that drive a running SOCKS5 server from the test thread: the
// process loop on background threads, plain blocking sockets with time-outs, and TCP and UDP
// echo servers on threads of their own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime.h"
#include "tests/support/free_port.h"

namespace loopback {

using namespace std::chrono_literals;

// Runs platform::Io() on two threads for the rest of the test program. The loop is stopped and
// its threads joined at exit, before the loop itself is destroyed.
class IoThreads {
 public:
  IoThreads() : guard_(asio::make_work_guard(platform::Io())) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([] { platform::Io().run(); });
  }
  ~IoThreads() {
    platform::Io().stop();
    for (auto& t : threads_) t.join();
  }

 private:
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

inline void StartIoThreads() { static IoThreads threads; }

// Waits until `ready` holds, checking every 10 ms, for at most `limit`.
template <typename F>
bool Eventually(F ready, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

inline sockaddr_in Addr(const char* ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, ip, &a.sin_addr) != 1) throw std::invalid_argument(ip);
  return a;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    Reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  // Hands the descriptor over to a new owner.
  int Release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

inline std::uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

inline Fd Bound(int type, const char* ip, std::uint16_t port) {
  Fd fd(::socket(AF_INET, type, 0));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  auto a = Addr(ip, port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
  return fd;
}

// A port that is free for TCP and UDP on 127.0.0.1 (for a server that listens on both), from
// outside the ephemeral range (see free_port.h).
inline std::uint16_t FreePort() { return testsupport::FreeTcpUdpPort(); }

// A connected pair of TCP sockets on 127.0.0.1: {the test's end, the end under test}. The
// test's end gives up on a read after 5 seconds.
inline std::pair<Fd, Fd> ConnectedPair() {
  Fd listener = Bound(SOCK_STREAM, "127.0.0.1", 0);
  ::listen(listener.get(), 1);
  auto address = Addr("127.0.0.1", LocalPort(listener.get()));
  Fd outer(::socket(AF_INET, SOCK_STREAM, 0));
  if (::connect(outer.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect");
  }
  Fd inner(::accept(listener.get(), nullptr, nullptr));
  timeval tv{5, 0};
  ::setsockopt(outer.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return {std::move(outer), std::move(inner)};
}

// Waits for `fd` to become readable; false on time-out.
inline bool Readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

class Tcp {
 public:
  // Connects to 127.0.0.1:port; check Ok().
  explicit Tcp(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    auto a = Addr("127.0.0.1", port);
    ok_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool Ok() const { return ok_; }
  int fd() const { return fd_.get(); }

  bool Send(const std::string& data) {
    return ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(data.size());
  }
  // Exactly n bytes, or what came before the stream ended, failed or went quiet for `limit`.
  std::string Recv(std::size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::string out;
    while (out.size() < n && Readable(fd_.get(), limit)) {
      char buf[4096];
      ssize_t got = ::recv(fd_.get(), buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // True when the peer closes the stream within `limit` (data before the end is dropped).
  bool ClosedByPeer(std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Readable(fd_.get(), left)) return false;
      char buf[4096];
      if (::recv(fd_.get(), buf, sizeof buf, 0) <= 0) return true;
    }
  }
  void ShutdownWrite() { ::shutdown(fd_.get(), SHUT_WR); }
  void Close() { fd_.Reset(); }

 private:
  Fd fd_;
  bool ok_ = false;
};

class Udp {
 public:
  explicit Udp(const char* ip = "127.0.0.1") : fd_(Bound(SOCK_DGRAM, ip, 0)) {
    if (fd_.get() < 0) throw std::runtime_error(std::string("cannot bind UDP to ") + ip);
  }
  std::uint16_t Port() const { return LocalPort(fd_.get()); }
  void SendTo(const std::string& data, std::uint16_t port) {
    auto a = Addr("127.0.0.1", port);
    ::sendto(fd_.get(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // One datagram, or nothing within `limit`.
  std::optional<std::string> Recv(std::chrono::milliseconds limit = 5000ms) {
    if (!Readable(fd_.get(), limit)) return std::nullopt;
    char buf[65536];
    ssize_t got = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (got < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(got));
  }

 private:
  Fd fd_;
};

// Echoes every connection, one after the other, until destroyed.
class TcpEcho {
 public:
  TcpEcho() : listener_(Bound(SOCK_STREAM, "127.0.0.1", 0)) {
    ::listen(listener_.get(), 8);
    port_ = LocalPort(listener_.get());
    thread_ = std::thread([this] { Serve(); });
  }
  ~TcpEcho() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t Port() const { return port_; }
  // The source ports of the connections accepted so far.
  std::vector<std::uint16_t> Peers() const {
    std::lock_guard lock(mutex_);
    return peers_;
  }

 private:
  void Serve() {
    while (!stop_) {
      if (!Readable(listener_.get(), 50ms)) continue;
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      Fd conn(::accept(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len));
      {
        std::lock_guard lock(mutex_);
        peers_.push_back(ntohs(peer.sin_port));
      }
      while (!stop_) {
        if (!Readable(conn.get(), 50ms)) continue;
        char buf[4096];
        ssize_t got = ::recv(conn.get(), buf, sizeof buf, 0);
        if (got <= 0) break;
        ::send(conn.get(), buf, static_cast<std::size_t>(got), MSG_NOSIGNAL);
      }
    }
  }

  Fd listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::uint16_t> peers_;
  std::thread thread_;
};

// Accepts one connection, sends `text` and closes it.
class TcpSayAndClose {
 public:
  explicit TcpSayAndClose(std::string text)
      : listener_(Bound(SOCK_STREAM, "127.0.0.1", 0)), text_(std::move(text)) {
    ::listen(listener_.get(), 1);
    port_ = LocalPort(listener_.get());
    thread_ = std::thread([this] {
      if (!Readable(listener_.get(), 5000ms)) return;
      Fd conn(::accept(listener_.get(), nullptr, nullptr));
      ::send(conn.get(), text_.data(), text_.size(), MSG_NOSIGNAL);
    });
  }
  ~TcpSayAndClose() { thread_.join(); }
  std::uint16_t Port() const { return port_; }

 private:
  Fd listener_;
  std::string text_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Echoes every datagram to its sender and remembers who sent what.
class UdpEcho {
 public:
  struct Seen {
    std::uint16_t from_port;
    std::string data;
  };

  UdpEcho() : fd_(Bound(SOCK_DGRAM, "127.0.0.1", 0)) {
    port_ = LocalPort(fd_.get());
    thread_ = std::thread([this] { Serve(); });
  }
  ~UdpEcho() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t Port() const { return port_; }
  std::vector<Seen> Received() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void Serve() {
    while (!stop_) {
      if (!Readable(fd_.get(), 50ms)) continue;
      char buf[65536];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      auto* peer = reinterpret_cast<sockaddr*>(&from);
      ssize_t got = ::recvfrom(fd_.get(), buf, sizeof buf, 0, peer, &len);
      if (got < 0) continue;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({ntohs(from.sin_port), std::string(buf, static_cast<std::size_t>(got))});
      }
      ::sendto(fd_.get(), buf, static_cast<std::size_t>(got), 0, peer, len);
    }
  }

  Fd fd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

}  // namespace loopback
