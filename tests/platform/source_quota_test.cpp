// The bound on what anybody can make by the thousand: in all, per source, loopback counted only
// in all where asked, and places given back.
#include "platform/source_quota.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

asio::ip::address IP(const char* text) { return asio::ip::make_address(text); }

TEST(SourceQuota, BoundsEachSourceAndAll) {
  SourceQuota quota("things", 5, 2);
  EXPECT_TRUE(quota.TryTake(IP("10.0.0.1")));
  EXPECT_TRUE(quota.TryTake(IP("10.0.0.1")));
  EXPECT_FALSE(quota.TryTake(IP("10.0.0.1")));  // its own bound
  EXPECT_TRUE(quota.TryTake(IP("10.0.0.2")));
  EXPECT_TRUE(quota.TryTake(IP("10.0.0.2")));
  EXPECT_TRUE(quota.TryTake(IP("10.0.0.3")));
  EXPECT_FALSE(quota.TryTake(IP("10.0.0.4")));  // the bound in all
  EXPECT_EQ(quota.Taken(), 5u);
  EXPECT_EQ(quota.Refused(), 2u);
  quota.Release(IP("10.0.0.1"));
  EXPECT_TRUE(quota.TryTake(IP("10.0.0.4")));
  quota.Release(IP("10.0.0.9"));  // never taken: nothing changes
  EXPECT_EQ(quota.Taken(), 5u);
}

TEST(SourceQuota, LoopbackCountsOnlyInAllWhereAsked) {
  SourceQuota local("exchanges", 4, 1, /*loopbackUnbounded=*/true);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(local.TryTake(IP("127.0.0.1")));
  EXPECT_TRUE(local.TryTake(IP("::1")));
  EXPECT_FALSE(local.TryTake(IP("127.0.0.1")));  // 4 in all
  SourceQuota strict("waits", 4, 1);
  EXPECT_TRUE(strict.TryTake(IP("127.0.0.1")));
  EXPECT_FALSE(strict.TryTake(IP("127.0.0.1")));
}

TEST(SourceQuota, APlaceIsGivenBackWhenItEnds) {
  SourceQuota quota("things", 1, 1);
  {
    SourceQuota::Place first(quota, IP("10.0.0.1"));
    EXPECT_TRUE(first.taken());
    SourceQuota::Place second(quota, IP("10.0.0.2"));
    EXPECT_FALSE(second.taken());
  }
  EXPECT_EQ(quota.Taken(), 0u);
  SourceQuota::Place again(quota, IP("10.0.0.2"));
  EXPECT_TRUE(again.taken());
}

}  // namespace
}  // namespace platform
