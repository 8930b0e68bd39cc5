/*
 * Stamps messages with local time and writes them straight to standard error, bypassing stdio
 * buffering.
 */
#include "platform/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/unix_time.h"

namespace platform {

std::string FormatLogLine(std::string_view message, std::int64_t unix_seconds) {
  std::string line = LocalTimeText(unix_seconds);
  line += ' ';
  line.append(message);
  return line;
}

std::string FormatLogLine(std::string_view message) {
  return FormatLogLine(message, UnixSeconds());
}

void Log(std::string_view message) {
  std::string line = FormatLogLine(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  // A partial write continues from where it stopped; an error drops the rest of the line.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Fatal(std::string_view message) {
  Log(message);
  // Skips static destructors and atexit handlers, which other running threads could still depend
  // on.
  std::_Exit(1);
}

}  // namespace platform
