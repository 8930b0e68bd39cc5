// 32-bit glibc targets (mipsel) keep a 32-bit time_t unless asked, and it ends in January
// 2038. This file asks for the 64-bit interfaces. No time type crosses its own interface, so
// the rest of the program and the libraries it links (built with 32-bit time) are unaffected.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _TIME_BITS
#define _TIME_BITS 64
#endif

#include "platform/unix_time.h"

#include <time.h>

namespace platform {

static_assert(sizeof(time_t) == 8, "the 64-bit time interfaces were not selected");

std::int64_t UnixSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

std::string LocalTimeText(std::int64_t unix_seconds) {
  time_t t = unix_seconds;
  tm local{};
  ::localtime_r(&t, &local);
  char text[32];
  std::size_t n = ::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return std::string(text, n);
}

}  // namespace platform
