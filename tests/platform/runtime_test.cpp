#include "platform/runtime.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

// Restores the calling thread's CPU set when a test ends.
class AffinityScope {
 public:
  AffinityScope() { sched_getaffinity(0, sizeof saved_, &saved_); }
  ~AffinityScope() { sched_setaffinity(0, sizeof saved_, &saved_); }
  const cpu_set_t& Saved() const { return saved_; }

 private:
  cpu_set_t saved_{};
};

// A process held to some of the cores (taskset, a container's cpuset) runs a loop for each of
// those, not for every core of the machine: more loops would only take turns on them.
TEST(LoopThreadsTest, OneLoopForEachCoreTheProcessMayRunOn) {
  AffinityScope scope;
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &scope.Saved())) allowed.push_back(cpu);
  }
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(LoopThreads(), allowed.size());
  for (std::size_t count = 1; count <= std::min<std::size_t>(allowed.size(), 3); ++count) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(LoopThreads(), count);
  }
}

}  // namespace
}  // namespace platform
