#include "cryptutil/random.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

#include <sys/wait.h>
#include <unistd.h>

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

TEST(RandomBytes, AForkedChildNeverRepeatsItsParentsBytes) {
  // Small draws come from a per-thread pool; a child must not hand out the parent's copy of it.
  std::array<uint8_t, 16> before{};
  ASSERT_FALSE(RandomBytes(before));
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  std::array<uint8_t, 32> mine{};
  if (child == 0) {
    bool ok = !RandomBytes(mine) &&
              ::write(pipe_fds[1], mine.data(), mine.size()) == ssize_t(mine.size());
    ::_exit(ok ? 0 : 1);
  }
  ASSERT_FALSE(RandomBytes(mine));
  std::array<uint8_t, 32> theirs{};
  ASSERT_EQ(::read(pipe_fds[0], theirs.data(), theirs.size()), ssize_t(theirs.size()));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_EQ(status, 0);
  EXPECT_NE(mine, theirs);
}

}  // namespace
}  // namespace cryptutil
