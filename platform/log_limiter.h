#pragma once
// At most one log line per interval for a condition that may hold for every packet (a table at
// its bound): the first time is told, repeats within the interval are not. Safe from any thread.
#include <atomic>
#include <chrono>
#include <limits>
#include <string_view>

namespace platform {

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogLimiter(Clock::duration interval = std::chrono::minutes(1)) : interval_(interval) {}

  // Logs `message` unless a line went out less than the interval before `now`; true when logged.
  bool Log(std::string_view message, Clock::time_point now = Clock::now());

 private:
  const Clock::duration interval_;
  // The earliest time of the next line, since the clock's epoch.
  std::atomic<Clock::rep> next_{std::numeric_limits<Clock::rep>::min()};
};

}  // namespace platform
