#include "cryptutil/random.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

namespace cryptutil {
namespace {

TEST(Random, StaysInItsHalfOpenRange) {
  struct Case {
    int64_t min, max;
  } cases[] = {{1, 600}, {-10, -5}, {0, 2}, {INT64_MIN, INT64_MAX}};
  for (const auto& c : cases) {
    for (int i = 0; i < 1000; ++i) {
      int64_t v = Random(c.min, c.max);
      ASSERT_GE(v, c.min);
      ASSERT_LT(v, c.max);
    }
  }
}

TEST(Random, EmptyRangeGivesMin) {
  EXPECT_EQ(Random(5, 5), 5);
  EXPECT_EQ(Random(7, 3), 7);
}

TEST(Random, NumbersAreNonNegative) {
  for (int i = 0; i < 1000; ++i) ASSERT_GE(RandomNumber(), 0);
}

TEST(RandomBytes, FillsFromTheSecureSource) {
  std::array<uint8_t, 32> a{}, b{};
  ASSERT_FALSE(RandomBytes(a));
  ASSERT_FALSE(RandomBytes(b));
  EXPECT_NE(a, b);
  EXPECT_FALSE(RandomBytes({}));
}

}  // namespace
}  // namespace cryptutil
