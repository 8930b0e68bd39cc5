/*
 * The first call creates the counters and so sets their start time.
 */
#include "platform/stats.h"

namespace platform {

Counters& Stats() {
  static Counters counters;
  return counters;
}

}  // namespace platform
