#pragma once
// The servers' silent waits before they report some failures (a replayed request): each holds
// a connection or a task for up to minutes. Anybody with one captured packet can start them by
// the thousand, so they are bounded in all and per source address; past a bound the newest
// failure is reported and let go at once. Safe from any thread.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/asio.h"
#include "platform/log_limiter.h"

namespace vexil {

class HeldWaits {
 public:
  HeldWaits(std::size_t maxInAll, std::size_t maxPerSource)
      : max_in_all_(maxInAll), max_per_source_(maxPerSource) {}

  // Takes a place for a wait from `source`; false past a bound (counted, and logged at most once
  // a minute).
  bool TryHold(const asio::ip::address& source);
  void Release(const asio::ip::address& source);

  std::size_t Held() const;
  std::uint64_t Refused() const;

 private:
  const std::size_t max_in_all_;
  const std::size_t max_per_source_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> per_source_;
  std::size_t in_all_ = 0;
  std::uint64_t refused_ = 0;
  platform::LogLimiter full_;
};

// A place held for the life of a wait, given back however the wait ends.
class HeldWait {
 public:
  HeldWait(HeldWaits& waits, asio::ip::address source)
      : waits_(waits), source_(std::move(source)), held_(waits.TryHold(source_)) {}
  ~HeldWait() {
    if (held_) waits_.Release(source_);
  }
  HeldWait(const HeldWait&) = delete;
  HeldWait& operator=(const HeldWait&) = delete;
  bool held() const { return held_; }

 private:
  HeldWaits& waits_;
  asio::ip::address source_;
  bool held_;
};

}  // namespace vexil
