#pragma once
// What the metrics count for each service, a mode's listening address: connections, relayed
// bytes, UDP exchanges and dropped datagrams. The relay path adds to plain counters of its
// own thread (no lock, no shared cache line); a reader sums them by visiting every loop in
// turn, so that each thread's counters are only ever read by that thread. Work that runs on a
// thread that is not a loop's is not counted.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asio.h"

namespace platform {

// A mode (the command the process runs, platform/start_line.h) and the address it listens on.
// Labels live as long as the process.
struct ServiceLabel {
  std::size_t id;  // the index of the service's counters
  std::string mode;
  std::string listen;
};

// The service of this process's mode on `listen` ("host:port"); the same label every time.
const ServiceLabel& Service(std::string_view listen);

struct ServiceCounts {
  std::uint64_t accepted = 0;
  std::uint64_t closed = 0;
  std::uint64_t failed = 0;     // closed with an error
  std::uint64_t bytes_up = 0;   // from the clients towards their destinations
  std::uint64_t bytes_down = 0;
  std::uint64_t exchanges_opened = 0;
  std::uint64_t exchanges_closed = 0;
  std::uint64_t datagrams_dropped = 0;

  void Add(const ServiceCounts& other);
};

// This thread's counters of the service `id`. The reference is good until the next call.
ServiceCounts& CountsHere(std::size_t id);

struct ServiceTotals {
  const ServiceLabel* label;
  ServiceCounts counts;
};

// Every service's counters summed over the loops, in the order the services were registered.
Task<std::vector<ServiceTotals>> SumServices();

}  // namespace platform
