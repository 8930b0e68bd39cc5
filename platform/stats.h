#pragma once
// Process-wide live counters shown by the debug endpoint.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

struct Counters {
  std::atomic<long> tcp_conns{0};      // open TCP connections (accepted and dialled)
  std::atomic<long> udp_sockets{0};    // open UDP sockets (listeners and exchanges)
  std::atomic<long> exchanges{0};      // live UDP exchanges
  // Only grows, for the life of the process: 64 bits, so that it cannot wrap where long has 32.
  std::atomic<std::uint64_t> udp_dropped{0};  // datagrams dropped on a full socket buffer
  // datagrams that reached an exchange's socket from a host it had not sent to
  std::atomic<std::uint64_t> udp_unsolicited{0};
  std::atomic<std::uint64_t> name_lookups{0};          // names sent to the resolver
  std::atomic<std::uint64_t> name_lookup_failures{0};  // of those, the ones with no answer
  std::atomic<long> tasks{0};          // running detached tasks: connections, datagrams, exchanges
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

Counters& Stats();

}  // namespace platform
