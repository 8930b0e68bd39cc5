/*
 * Counts the places taken, in all and by the text of the source address, under one mutex. A
 * TryTake that succeeds raises both counts and must be matched by one Release for the same
 * address. A refused one changes neither and needs no Release.
 */
#include "platform/source_quota.h"

#include <cctype>

namespace platform {

std::string SourceQuota::BoundName(const std::string& what) {
  std::string name;
  for (char c : what) {
    name.push_back(c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return name;
}

bool SourceQuota::TryTake(const asio::ip::address& source) {
  const std::string key = source.to_string();
  {
    std::lock_guard lock(mutex_);
    auto it = per_source_.find(key);
    const std::size_t mine = it == per_source_.end() ? 0 : it->second;
    const bool unbounded = loopback_unbounded_ && source.is_loopback();
    if (in_all_ < max_in_all_ && (unbounded || mine < max_per_source_)) {
      // An unbounded loopback source is counted here too, or Release would not find it.
      ++per_source_[key];
      ++in_all_;
      return true;
    }
    ++refused_;
  }
  full_.Log(what_ + " at their bound (" + std::to_string(max_in_all_) + " in all, " +
            std::to_string(max_per_source_) + " per source address): the newest are refused");
  return false;
}

void SourceQuota::Release(const asio::ip::address& source) {
  std::lock_guard lock(mutex_);
  auto it = per_source_.find(source.to_string());
  if (it == per_source_.end()) return;
  --in_all_;
  // Erased at zero, so the map holds only sources that have something taken.
  if (--it->second == 0) per_source_.erase(it);
}

std::size_t SourceQuota::Taken() const {
  std::lock_guard lock(mutex_);
  return in_all_;
}

std::uint64_t SourceQuota::Refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

}  // namespace platform
