#pragma once
// The debug endpoint's /metrics: the process's counters in the Prometheus text format
// (version 0.0.4), each service's series labelled by its mode and listening address.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/asio.h"
#include "platform/service_metrics.h"

namespace cli {

struct MetricsSnapshot {
  std::vector<platform::ServiceTotals> services;
  std::uint64_t name_lookups = 0;
  std::uint64_t name_lookup_failures = 0;
  std::vector<std::pair<std::string, std::uint64_t>> bound_hits;
  unsigned loops = 1;         // event loops running
  unsigned active_loops = 1;  // those that take new connections now
};

// The counters now (visiting every loop for the services' counters).
platform::Task<MetricsSnapshot> TakeMetrics();

std::string PrometheusText(const MetricsSnapshot& snapshot);

inline constexpr const char* kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace cli
