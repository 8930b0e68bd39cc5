#include "platform/flood_log.h"

#include <memory>

#include "platform/asio.h"
#include "platform/log.h"
#include "platform/runtime.h"

namespace platform {

void FloodLog::Log(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (now - window_start_ >= std::chrono::seconds(1)) {
      window_start_ = now;
      written_ = 0;
    }
    if (written_ >= burst_) {
      ++left_out_;
      if (!flush_pending_) {
        // The summary goes out when the second ends, from the first loop, even if the flood
        // stops: a process that is not flooded again still tells what it left out.
        flush_pending_ = true;
        auto timer =
            std::make_shared<asio::steady_timer>(Io(), window_start_ + std::chrono::seconds(1));
        timer->async_wait([this, timer](std::error_code) { Flush(); });
      }
      return;
    }
    ++written_;
  }
  platform::Log(line);
}

void FloodLog::Flush() {
  std::uint64_t left_out = 0;
  {
    std::lock_guard lock(mutex_);
    flush_pending_ = false;
    left_out = left_out_;
    left_out_ = 0;
  }
  if (left_out != 0) {
    platform::Log(std::to_string(left_out) + " more " + what_ +
                  " in the last second were not logged");
  }
}

FloodLog& DatagramFailures() {
  static auto* log =
      new FloodLog("failed datagrams", 10);  // timers may fire while the process ends
  return *log;
}

}  // namespace platform
