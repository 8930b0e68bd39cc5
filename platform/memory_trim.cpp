#include "platform/memory_trim.h"

#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>

#include "platform/stats.h"

namespace platform {
namespace {

// Nice 19 rather than the idle class: loop threads may wait for an arena lock the trimmer
// holds, and an idle-class holder would wait in turn for a busy machine to leave it a moment.
constexpr int kTrimmerNice = 19;

long OpenConnections() {
  return Stats().tcp_conns.load(std::memory_order_relaxed) +
         Stats().udp_sockets.load(std::memory_order_relaxed);
}

void TrimHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

bool TrimPolicy::ShouldTrim(long open) {
  peak_ = std::max(peak_, open);
  if (peak_ - open < kWorthTrimming) return false;
  peak_ = open;
  return true;
}

MemoryTrimmer::MemoryTrimmer(Hooks hooks)
    : hooks_(std::move(hooks)), policy_(hooks_.open_connections()), thread_([this] { Run(); }) {}

MemoryTrimmer::~MemoryTrimmer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_one();
  thread_.join();
}

void MemoryTrimmer::Run() {
  // On Linux a thread's nice value is its own: this lowers the trimmer alone.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kTrimmerNice);
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, hooks_.check_every, [this] { return stopping_; })) {
    lock.unlock();
    if (policy_.ShouldTrim(hooks_.open_connections())) hooks_.trim();
    lock.lock();
  }
}

void StartMemoryTrimmer() {
  // Never destroyed, like the loops: the process ends while it runs.
  static auto* trimmer = new MemoryTrimmer({.open_connections = OpenConnections, .trim = TrimHeap});
  (void)trimmer;
}

}  // namespace platform
