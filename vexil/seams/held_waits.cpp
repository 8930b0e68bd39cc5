/*
 * Counts the waits in progress as a total and per source address, both under one mutex, so that
 * testing the two bounds and taking a place are one step. Each successful TryHold needs one
 * Release with the same address, which HeldWait does in its destructor.
 */
#include "vexil/seams/held_waits.h"

namespace vexil {

bool HeldWaits::TryHold(const asio::ip::address& source) {
  const std::string key = source.to_string();
  {
    std::lock_guard lock(mutex_);
    std::size_t& mine = per_source_[key];
    if (in_all_ < max_in_all_ && mine < max_per_source_) {
      ++mine;
      ++in_all_;
      return true;
    }
    // The lookup above made a zero entry for a source with no waits; left in place, refused
    // addresses would grow the map without end.
    if (mine == 0) per_source_.erase(key);
    ++refused_;
  }
  // Logged after the lock is dropped; the two bounds are const and need no lock.
  full_.Log("silent waits at their bound (" + std::to_string(max_in_all_) + " in all, " +
            std::to_string(max_per_source_) +
            " per source): failures past it are reported at once");
  return false;
}

void HeldWaits::Release(const asio::ip::address& source) {
  std::lock_guard lock(mutex_);
  auto it = per_source_.find(source.to_string());
  if (it == per_source_.end()) return;
  --in_all_;
  if (--it->second == 0) per_source_.erase(it);
}

std::size_t HeldWaits::Held() const {
  std::lock_guard lock(mutex_);
  return in_all_;
}

std::uint64_t HeldWaits::Refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

}  // namespace vexil
