#pragma once
// An in-memory key-value cache with per-entry expiry. Every entry expires a fixed time after it
// was stored (reading it does not extend it); a janitor sweeps expired entries out on a timer.
// Each operation is atomic; a look-up followed by an insert is not.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/asio.h"

namespace platform {

inline constexpr std::chrono::seconds kDefaultExpiry{3600};
inline constexpr std::chrono::seconds kDefaultSweep{600};

template <typename V>
class ExpiringCache {
 public:
  using Now = std::function<Clock::time_point()>;

  explicit ExpiringCache(asio::any_io_executor ex, Clock::duration expiry = kDefaultExpiry,
                         Clock::duration sweep = kDefaultSweep, Now now = &Clock::now)
      : state_(std::make_shared<State>(ex, expiry, std::move(now))) {
    StartJanitor(state_, sweep);
  }
  ~ExpiringCache() {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->janitor.cancel();
  }
  ExpiringCache(const ExpiringCache&) = delete;
  ExpiringCache& operator=(const ExpiringCache&) = delete;

  // Stores with the default expiry, counted from now.
  void Set(const std::string& key, V value) {
    std::lock_guard lock(state_->mutex);
    state_->entries.insert_or_assign(key, Entry{std::move(value), state_->now() + state_->expiry});
  }

  std::optional<V> Get(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(key);
    if (it == state_->entries.end() || it->second.expires <= state_->now()) return std::nullopt;
    return it->second.value;
  }

  void Delete(const std::string& key) {
    std::lock_guard lock(state_->mutex);
    state_->entries.erase(key);
  }

  // The live entry under `key`, or else `make()` stored under it with the default expiry: one
  // atomic step. `created` says which.
  template <typename Make>
  V GetOrSet(const std::string& key, Make make, bool& created) {
    std::lock_guard lock(state_->mutex);
    auto now = state_->now();
    auto it = state_->entries.find(key);
    created = it == state_->entries.end() || it->second.expires <= now;
    if (!created) return it->second.value;
    V value = make();
    state_->entries.insert_or_assign(key, Entry{value, now + state_->expiry});
    return value;
  }

  // Deletes the entry under `key` only if it still holds `value`.
  void DeleteIf(const std::string& key, const V& value) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(key);
    if (it != state_->entries.end() && it->second.value == value) state_->entries.erase(it);
  }

  // Removes expired entries; the janitor calls it every sweep interval.
  void Sweep() { SweepState(*state_); }

  std::size_t Size() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
  }

 private:
  struct Entry {
    V value;
    Clock::time_point expires;
  };
  struct State {
    State(asio::any_io_executor ex, Clock::duration e, Now n)
        : janitor(ex), expiry(e), now(std::move(n)) {}
    mutable std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;
    asio::steady_timer janitor;
    Clock::duration expiry;
    Now now;
    bool stopped = false;
  };

  static void SweepState(State& s) {
    std::lock_guard lock(s.mutex);
    auto now = s.now();
    std::erase_if(s.entries, [now](const auto& kv) { return kv.second.expires <= now; });
  }

  static void StartJanitor(const std::shared_ptr<State>& state, Clock::duration sweep) {
    std::weak_ptr<State> weak = state;
    std::lock_guard lock(state->mutex);
    if (state->stopped) return;
    state->janitor.expires_after(sweep);
    state->janitor.async_wait([weak, sweep](std::error_code ec) {
      if (ec) return;
      auto s = weak.lock();
      if (!s) return;
      SweepState(*s);
      StartJanitor(s, sweep);
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace platform
