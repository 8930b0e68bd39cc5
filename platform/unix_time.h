#pragma once
// The wall clock in whole seconds since 1970 and as local calendar time, right past January
// 2038 on 32-bit targets too.
#include <cstdint>
#include <string>

namespace platform {

std::int64_t UnixSeconds();

// "YYYY/MM/DD HH:MM:SS" in the local time zone.
std::string LocalTimeText(std::int64_t unix_seconds);

}  // namespace platform
