#pragma once
// At most one log line per interval for a condition that may hold for every packet (a table at
// its bound): the first time is told, repeats within the interval are not; every time is
// counted among the bound's hits (platform/bound_hits.h). Safe from any thread.
#include <atomic>
#include <chrono>
#include <limits>
#include <string_view>

#include "platform/bound_hits.h"

namespace platform {

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // `bound`: the name the hits are counted under.
  explicit LogLimiter(std::string_view bound,
                      Clock::duration interval = std::chrono::minutes(1))
      : interval_(interval), hits_(BoundHits(bound)) {}

  // Counts a hit, and logs `message` unless a line went out less than the interval before
  // `now`; true when logged.
  bool Log(std::string_view message, Clock::time_point now = Clock::now());

 private:
  const Clock::duration interval_;
  std::atomic<std::uint64_t>& hits_;
  // The earliest time of the next line, since the clock's epoch.
  std::atomic<Clock::rep> next_{std::numeric_limits<Clock::rep>::min()};
};

}  // namespace platform
