#include "platform/memory_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>

#include "platform/runtime.h"
#include "platform/stats.h"

namespace platform {

namespace {
constexpr auto kCheckEvery = std::chrono::seconds(1);
// A drop smaller than this is ordinary churn; trimming then would cost time and give little.
constexpr long kWorthTrimming = 256;

long OpenConnections() {
  return Stats().tcp_conns.load(std::memory_order_relaxed) +
         Stats().udp_sockets.load(std::memory_order_relaxed);
}
}  // namespace

Task<void> TrimMemoryAfterCloses() {
  long peak = OpenConnections();
  for (;;) {
    co_await Sleep(kCheckEvery);
    long now = OpenConnections();
    peak = std::max(peak, now);
    if (peak - now < kWorthTrimming) continue;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    peak = now;
  }
}

}  // namespace platform
