/*
 * Logs a hit, then ignores further ones until a minute has passed.
 */
#include "tunstack/bound_log.h"

#include "platform/log.h"

namespace tunstack {

void BoundLog::Hit() {
  auto now = platform::Clock::now();
  if (now < next_) return;
  next_ = now + std::chrono::minutes(1);
  platform::Log(message_);
}

}  // namespace tunstack
