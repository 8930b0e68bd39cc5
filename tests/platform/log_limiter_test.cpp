// A condition that holds for every packet is logged once a minute at most.
#include <gtest/gtest.h>

#include "platform/log_limiter.h"

namespace {

using std::chrono::seconds;

TEST(LogLimiter, OneLinePerIntervalAndEveryHitCounted) {
  platform::LogLimiter limiter("test_table", seconds(60));
  const auto start = platform::LogLimiter::Clock::now();
  struct Step {
    int at;
    bool logged;
  };
  const Step steps[] = {{0, true}, {1, false}, {59, false}, {60, true}, {61, false}, {200, true}};
  for (const auto& s : steps) EXPECT_EQ(limiter.Log("table full", start + seconds(s.at)), s.logged) << s.at;
  // The metrics see every hit, logged or not.
  EXPECT_EQ(platform::BoundHits("test_table").load(), std::size(steps));
}

}  // namespace
