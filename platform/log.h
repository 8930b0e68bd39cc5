#pragma once
// The process log: "YYYY/MM/DD HH:MM:SS message" (local time) on standard error, each line in
// one write so that lines from many threads never interleave.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

void Log(std::string_view message);
inline void Log(const std::error_code& ec) { Log(ec.message()); }
[[noreturn]] void Fatal(std::string_view message);

// The line as Log writes it, without the trailing newline (exposed for tests).
std::string FormatLogLine(std::string_view message);
std::string FormatLogLine(std::string_view message, std::int64_t unix_seconds);

}  // namespace platform
