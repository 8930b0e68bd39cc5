#include "platform/bound_hits.h"

#include <deque>
#include <mutex>

namespace platform {
namespace {

struct Bound {
  explicit Bound(std::string n) : name(std::move(n)) {}  // clang 14 has no aggregate (...) init
  std::string name;
  std::atomic<std::uint64_t> hits{0};
};

struct Bounds {
  std::mutex mutex;
  std::deque<Bound> all;  // a deque: counters never move once made
};

Bounds& Registry() {
  static auto* bounds = new Bounds;  // never destroyed: counted until the process is gone
  return *bounds;
}

}  // namespace

std::atomic<std::uint64_t>& BoundHits(std::string_view bound) {
  auto& registry = Registry();
  std::lock_guard lock(registry.mutex);
  for (auto& b : registry.all) {
    if (b.name == bound) return b.hits;
  }
  return registry.all.emplace_back(std::string(bound)).hits;
}

std::vector<std::pair<std::string, std::uint64_t>> AllBoundHits() {
  auto& registry = Registry();
  std::lock_guard lock(registry.mutex);
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& b : registry.all) out.emplace_back(b.name, b.hits.load(std::memory_order_relaxed));
  return out;
}

}  // namespace platform
