#pragma once
// Process-wide live counters shown by the debug endpoint.
#include <atomic>
#include <chrono>

namespace platform {

struct Counters {
  std::atomic<long> tcp_conns{0};      // open TCP connections (accepted and dialled)
  std::atomic<long> udp_sockets{0};    // open UDP sockets (listeners and exchanges)
  std::atomic<long> exchanges{0};      // live UDP exchanges
  std::atomic<long> udp_dropped{0};    // datagrams dropped on a full socket buffer
  std::atomic<long> tasks{0};          // running detached tasks: connections, datagrams, exchanges
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

Counters& Stats();

}  // namespace platform
