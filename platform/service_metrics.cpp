/*
 * Keeps one locked list of labels for the process and, on each thread, a vector of counters
 * indexed by label id. Service touches only the list, and CountsHere only the calling thread's
 * vector. SumServices copies the label pointers first, then visits the loops one after another and
 * adds up what they return.
 */
#include "platform/service_metrics.h"

#include <deque>
#include <mutex>

#include "platform/runtime.h"
#include "platform/start_line.h"

namespace platform {
namespace {

struct Registry {
  std::mutex mutex;
  std::deque<ServiceLabel> labels;  // a deque: labels never move once made
};

Registry& Labels() {
  // Never destroyed: loops may still count while the process exits.
  static auto* registry = new Registry;
  return *registry;
}

std::vector<ServiceCounts>& Here() {
  thread_local std::vector<ServiceCounts> counts;
  return counts;
}

Task<std::vector<ServiceCounts>> ReadHere() { co_return Here(); }

}  // namespace

void ServiceCounts::Add(const ServiceCounts& other) {
  accepted += other.accepted;
  closed += other.closed;
  failed += other.failed;
  bytes_up += other.bytes_up;
  bytes_down += other.bytes_down;
  exchanges_opened += other.exchanges_opened;
  exchanges_closed += other.exchanges_closed;
  datagrams_dropped += other.datagrams_dropped;
}

const ServiceLabel& Service(std::string_view listen) {
  auto& registry = Labels();
  std::lock_guard lock(registry.mutex);
  for (const auto& label : registry.labels) {
    if (label.listen == listen) return label;
  }
  // The id is the size before the insertion, so the first label gets 0 and the next 1.
  return registry.labels.emplace_back(
      ServiceLabel{registry.labels.size(), CommandName(), std::string(listen)});
}

ServiceCounts& CountsHere(std::size_t id) {
  auto& counts = Here();
  // A first use of id 2 makes entries 0 to 2, all zero; growing may move the earlier ones.
  if (id >= counts.size()) counts.resize(id + 1);
  return counts[id];
}

Task<std::vector<ServiceTotals>> SumServices() {
  std::vector<ServiceTotals> totals;
  {
    auto& registry = Labels();
    std::lock_guard lock(registry.mutex);
    for (const auto& label : registry.labels) totals.push_back({&label, {}});
  }
  for (unsigned i = 0; i < ServingLoops(); ++i) {
    auto reading = asio::co_spawn(Loop(i), ReadHere(), asio::use_awaitable);
    std::vector<ServiceCounts> loop = co_await std::move(reading);
    // A service registered since the labels were copied may have counters but no total, and is
    // left out.
    for (std::size_t id = 0; id < loop.size() && id < totals.size(); ++id) {
      totals[id].counts.Add(loop[id]);
    }
  }
  co_return totals;
}

}  // namespace platform
