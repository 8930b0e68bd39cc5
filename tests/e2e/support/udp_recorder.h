#pragma once
// A UDP peer for end-to-end tests that echoes every datagram unchanged and remembers the
// source port of each, so a test can tell how many sockets a relay used towards it. Runs on
// 127.0.0.1 (on a given port, or one the kernel picks) in a thread of its own until destroyed.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/e2e/support/process.h"

namespace e2e {

class UdpRecorder {
 public:
  explicit UdpRecorder(std::uint16_t port = 0) : socket_(SOCK_DGRAM, port) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~UdpRecorder() {
    stop_ = true;
    thread_.join();
  }
  UdpRecorder(const UdpRecorder&) = delete;
  UdpRecorder& operator=(const UdpRecorder&) = delete;

  std::uint16_t port() const { return socket_.port(); }
  // Source ports of the datagrams received so far, in order of arrival.
  std::vector<std::uint16_t> senders() const {
    std::lock_guard lock(mutex_);
    return senders_;
  }
  std::set<std::uint16_t> distinct_senders() const {
    auto all = senders();
    return {all.begin(), all.end()};
  }

 private:
  void Serve() {
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
      pollfd p{socket_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(socket_.fd(), buffer.data(), buffer.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      {
        std::lock_guard lock(mutex_);
        senders_.push_back(ntohs(from.sin_port));
      }
      ::sendto(socket_.fd(), buffer.data(), std::size_t(n), 0, reinterpret_cast<sockaddr*>(&from),
               len);
    }
  }

  BoundSocket socket_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::uint16_t> senders_;
  std::thread thread_;
};

}  // namespace e2e
