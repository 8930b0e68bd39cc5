#pragma once
// Hands memory back to the system after many connections have closed. The C library keeps the
// heap that closed connections freed; without this a proxy that once held thousands of
// connections would keep that much memory for the rest of its life.
//
// The trim runs on a thread of its own at the lowest priority, never on a loop. malloc_trim
// walks every arena, holding each one's lock while it hands that arena's free pages back: on
// the first loop it stalled all that lives there (the resolver, the UDP sockets, the
// janitors) for the whole walk. Now a loop thread waits only if it allocates from the arena
// being trimmed, and only for that arena.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// When a trim is worth it: the open connections have fallen well below their highest count
// since the last trim. A smaller drop is ordinary churn; trimming then costs time and gives
// little.
class TrimPolicy {
 public:
  static constexpr long kWorthTrimming = 256;

  explicit TrimPolicy(long open) : peak_(open) {}
  // Called at each check with the count open now.
  bool ShouldTrim(long open);

 private:
  long peak_;
};

// A thread that counts the open connections at every check and trims when the policy says so.
class MemoryTrimmer {
 public:
  struct Hooks {
    std::function<long()> open_connections;
    std::function<void()> trim;
    std::chrono::milliseconds check_every{1000};
  };

  // Counts the open connections now, as the first peak, and starts the thread.
  explicit MemoryTrimmer(Hooks hooks);
  // Stops the thread and waits for it.
  ~MemoryTrimmer();
  MemoryTrimmer(const MemoryTrimmer&) = delete;
  MemoryTrimmer& operator=(const MemoryTrimmer&) = delete;

 private:
  void Run();

  Hooks hooks_;
  TrimPolicy policy_;  // from the count at construction
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

// Starts the process's trimmer, once: TCP connections and UDP sockets counted every second,
// the C library's free heap handed back when they have fallen by TrimPolicy::kWorthTrimming.
void StartMemoryTrimmer();

}  // namespace platform
