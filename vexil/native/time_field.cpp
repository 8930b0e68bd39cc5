// The time field of time-stamped payloads and the wait before refusing an old one.
#include <mutex>

#include "cryptutil/random.h"
#include "platform/unix_time.h"
#include "vexil/errors.h"
#include "vexil/native/encrypt.h"

namespace vexil {
namespace {

// A signed decimal integer filling the whole text: optional '+' or '-', then digits.
bool ParseDecimal(std::span<const uint8_t> text, int64_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');  // at most 10 digits: no overflow
  }
  value = negative ? -v : v;
  return true;
}

std::mutex wait_mutex;
std::function<std::chrono::seconds()> wait_override;

}  // namespace

std::string TimeField(int64_t unix_seconds) { return std::to_string(unix_seconds); }

// Not std::chrono::system_clock: the C++ library of a 32-bit target reads the clock through
// a 32-bit time_t, which ends in 2038.
int64_t UnixNow() { return platform::UnixSeconds(); }

TimeCheck CheckTimeField(std::span<const uint8_t> payload, int64_t now, std::error_code& ec) {
  if (payload.size() < kTimeFieldSize) {
    ec = Errc::kContentTooShort;
    return TimeCheck::kBad;
  }
  int64_t stamp = 0;
  if (!ParseDecimal(payload.first(kTimeFieldSize), stamp)) {
    ec = Errc::kBadTimeField;
    return TimeCheck::kBad;
  }
  // Unsigned difference: exact whenever now > stamp, whatever `now` is.
  if (now > stamp &&
      static_cast<uint64_t>(now) - static_cast<uint64_t>(stamp) > static_cast<uint64_t>(kMaxTimeAge)) {
    ec = Errc::kExpiredRequest;
    return TimeCheck::kExpired;
  }
  ec.clear();
  return TimeCheck::kOk;
}

std::chrono::seconds ExpiredWait() {
  {
    std::lock_guard lock(wait_mutex);
    if (wait_override) return wait_override();
  }
  return std::chrono::seconds(cryptutil::Random(1, 600));
}

void SetExpiredWaitForTesting(std::function<std::chrono::seconds()> wait) {
  std::lock_guard lock(wait_mutex);
  wait_override = std::move(wait);
}

}  // namespace vexil
