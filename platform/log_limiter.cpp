#include "platform/log_limiter.h"

#include "platform/log.h"

namespace platform {

bool LogLimiter::Log(std::string_view message, Clock::time_point now) {
  hits_.fetch_add(1, std::memory_order_relaxed);
  const Clock::rep at = now.time_since_epoch().count();
  Clock::rep next = next_.load();
  if (at < next) return false;
  // Of two callers that find the interval over, only the one that moves the time on logs.
  if (!next_.compare_exchange_strong(next, at + interval_.count())) return false;
  platform::Log(message);
  return true;
}

}  // namespace platform
