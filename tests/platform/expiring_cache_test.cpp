/*
 * Checks when cache entries expire and what removes them, mostly with a clock that the test moves
 * by changing `now`. The fixture's loop is never run, so there an entry goes only through the
 * test's own calls; the last test uses real time and runs the janitor.
 */
#include "platform/expiring_cache.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// A cache whose clock the test moves.
struct CacheFixture : ::testing::Test {
  asio::io_context io;
  Clock::time_point now = Clock::now();
  // Members are destroyed in reverse order, so the executor's loop and `now` outlive the cache
  // that uses them.
  ExpiringCache<int> cache{io.get_executor(), std::chrono::seconds(3600), std::chrono::seconds(600),
                           [this] { return now; }};
};

TEST_F(CacheFixture, EntryLivesExactlyItsExpiryAndReadsDoNotExtendIt) {
  cache.Set("a", 1);
  now += std::chrono::seconds(3599);
  ASSERT_EQ(cache.Get("a"), 1);  // a read...
  now += std::chrono::seconds(1);
  EXPECT_EQ(cache.Get("a"), std::nullopt);  // ...did not extend it
}

TEST_F(CacheFixture, SetAgainRestartsExpiryAndDeleteRemoves) {
  cache.Set("a", 1);
  now += std::chrono::seconds(3000);
  cache.Set("a", 2);
  now += std::chrono::seconds(3000);
  EXPECT_EQ(cache.Get("a"), 2);
  cache.Delete("a");
  EXPECT_EQ(cache.Get("a"), std::nullopt);
}

TEST_F(CacheFixture, SweepDropsOnlyExpiredEntries) {
  cache.Set("old", 1);
  now += std::chrono::seconds(2000);
  cache.Set("new", 2);
  now += std::chrono::seconds(2000);
  // "old" is now 4000 seconds old and "new" 2000, against an expiry of 3600.
  cache.Sweep();
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(cache.Get("new"), 2);
}

TEST(ExpiringCache, JanitorSweepsOnItsTimer) {
  asio::io_context io;
  ExpiringCache<int> cache(io.get_executor(), std::chrono::milliseconds(1),
                           std::chrono::milliseconds(5));
  cache.Set("a", 1);
  io.run_for(std::chrono::milliseconds(50));
  // No Get comes before this, so the entry can only have gone through the timer.
  EXPECT_EQ(cache.Size(), 0u);
}

}  // namespace
}  // namespace platform
