// The memory trimmer: when a drop in open connections is worth a trim, and that the trim runs
// on a thread of its own at the lowest priority, with no loop to run it.
#include "platform/memory_trim.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <vector>

namespace platform {
namespace {

TEST(TrimPolicy, TrimsAfterADropOfAtLeast256FromThePeakSinceTheLastTrim) {
  struct Step {
    long open;
    bool trim;
  };
  const Step steps[] = {
      {100, false}, {300, false}, {100, false},  // 200 below the peak: churn
      {44, true},                                // 256 below: trim, the peak starts again at 44
      {44, false},  {300, false}, {45, false},   {44, true},
      {1000, false}, {744, true},  {1000, false}, {745, false},
  };
  TrimPolicy policy(0);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(policy.ShouldTrim(steps[i].open), steps[i].trim) << "step " << i;
  }
}

TEST(MemoryTrimmer, TrimsOnAThreadOfItsOwnAtTheLowestPriority) {
  struct Seen {
    std::thread::id thread;
    int nice = 0;
  };
  std::atomic<long> open{1000};
  std::promise<Seen> trimmed;
  std::atomic<int> trims{0};
  {
    MemoryTrimmer trimmer({
        .open_connections = [&] { return open.load(); },
        .trim =
            [&] {
              if (trims++ == 0) {
                trimmed.set_value({std::this_thread::get_id(),
                                   ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))});
              }
            },
        .check_every = std::chrono::milliseconds(10),
    });
    open = 1000 - TrimPolicy::kWorthTrimming;
    std::future<Seen> seen = trimmed.get_future();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "no trim after the connections fell";
    Seen s = seen.get();
    EXPECT_NE(s.thread, std::this_thread::get_id());
    EXPECT_EQ(s.nice, 19);
  }
  EXPECT_EQ(trims.load(), 1);  // once for the one drop, and the thread is gone
}

}  // namespace
}  // namespace platform
