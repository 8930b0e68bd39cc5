/*
 * Checks seconds since 1970 rendered as local date text, alone and at the head of a log line, and
 * the current time against the system clock. The formatting tests depend on process-wide TZ, so
 * each holds a TimeZone while it runs.
 */
#include "platform/unix_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/log.h"

namespace platform {
namespace {

// Sets TZ for the life of the object.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // Copied, because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Log lines keep their dates on both sides of the end of 32-bit time (2^31 seconds).
TEST(LocalTimeText, BothSidesOfThe32BitEdge) {
  TimeZone utc("UTC0");
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Cut to 32 bits, 4294967296 (2^32) would become 0 and print as 1970.
  const Case cases[] = {
      {0, "1970/01/01 00:00:00"},
      {-1, "1969/12/31 23:59:59"},
      {1700000000, "2023/11/14 22:13:20"},
      {2147483647, "2038/01/19 03:14:07"},
      {2147483648, "2038/01/19 03:14:08"},
      {4294967296, "2106/02/07 06:28:16"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocalTimeText(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(FormatLogLine("message", c.seconds), std::string(c.text) + " message");
  }
}

TEST(LocalTimeText, FollowsTheTimeZone) {
  // POSIX offsets count westward, so -2 is two hours ahead of UTC: 03:14:08 becomes 05:14:08.
  TimeZone east("XXX-2");
  EXPECT_EQ(LocalTimeText(2147483648), "2038/01/19 05:14:08");
}

TEST(UnixSeconds, IsTheWallClock) {
  auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  // The clocks are read one after the other, so a second may tick over between them.
  EXPECT_NEAR(static_cast<double>(UnixSeconds()), static_cast<double>(wall), 2);
}

}  // namespace
}  // namespace platform
