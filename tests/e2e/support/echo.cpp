/*
 * Runs small TCP and UDP servers on loopback for tests to talk to. TcpPeer gives each accepted
 * connection a thread that runs a supplied function, and both TCP servers are built from it; the
 * UDP echo needs one thread for its one socket. The loops wait at most 100 ms at a time, so they
 * notice the stop flag that a destructor sets before it joins them.
 */
#include "tests/e2e/support/echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "tests/support/stream_io.h"

namespace e2e {
namespace {

int BoundSocket(int type, std::uint16_t& port) {
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) throw std::runtime_error("socket");
  // The port stays 0, which asks the kernel for a free one; getsockname then tells which it gave.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Waits up to 100 ms for the descriptor to become readable.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // End of stream and errors count as readable too, so the read that follows reports them.
  return ::poll(&p, 1, 100) > 0;
}

}  // namespace

TcpPeer::TcpPeer(Serve serve) {
  fd_ = BoundSocket(SOCK_STREAM, port_);
  ::listen(fd_, 128);
  acceptor_ = std::thread([this, serve = std::move(serve)] {
    while (!stop_) {
      if (!Readable(fd_)) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++accepted_;
      sessions_.emplace_back([this, c, serve] {
        serve(c, stop_);
        ::close(c);
      });
    }
  });
}

TcpPeer::~TcpPeer() {
  stop_ = true;
  // Joined first: only the acceptor adds to sessions_, so after this the vector can be walked
  // without a lock.
  acceptor_.join();
  for (auto& t : sessions_) t.join();
  ::close(fd_);
}

using testsupport::SendAll;

TcpEcho::TcpEcho()
    : peer_([](int c, const std::atomic<bool>& stop) {
        char buf[65536];
        while (!stop) {
          if (!Readable(c)) continue;
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0 || !SendAll(c, buf, static_cast<std::size_t>(n))) break;
        }
      }) {}

std::string TcpAnswerAtEnd::ReplyTo(const std::string& request) {
  std::string reply = "got " + std::to_string(request.size()) + " bytes\n";
  unsigned seed = 0;
  for (char c : request) seed = seed * 31 + static_cast<unsigned char>(c);
  // The i / 997 term shifts the pattern, which would otherwise repeat every 26 letters, so a lost
  // or doubled block shows. An empty request has seed 0 and gives "aho" first.
  for (std::size_t i = 0; i < (1u << 20); ++i) reply += char('a' + (seed + i * 7 + i / 997) % 26);
  return reply;
}

TcpAnswerAtEnd::TcpAnswerAtEnd()
    : peer_([](int c, const std::atomic<bool>& stop) {
        std::string request;
        char buf[65536];
        for (;;) {
          if (stop) return;
          if (!Readable(c)) continue;
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n < 0) return;
          if (n == 0) break;
          request.append(buf, static_cast<std::size_t>(n));
        }
        std::string reply = ReplyTo(request);
        SendAll(c, reply.data(), reply.size());
      }) {}

UdpEcho::UdpEcho() {
  fd_ = BoundSocket(SOCK_DGRAM, port_);
  thread_ = std::thread([this] {
    char buf[65536];
    while (!stop_) {
      if (!Readable(fd_)) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      // Stored before the echo goes out, so a client that has its answer finds itself in
      // last_sender().
      last_ip_ = from.sin_addr.s_addr;
      last_port_ = ntohs(from.sin_port);
      ::sendto(fd_, buf, n, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  });
}

UdpEcho::~UdpEcho() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::string UdpEcho::last_sender() const {
  // The address was kept in network byte order, as inet_ntoa expects; the port was converted on
  // receipt.
  in_addr a{last_ip_.load()};
  return std::string(inet_ntoa(a)) + ":" + std::to_string(last_port_.load());
}

}  // namespace e2e
