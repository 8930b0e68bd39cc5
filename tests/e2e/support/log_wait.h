#pragma once
// Waiting for a log line that a given moment has not seen yet.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/support/process.h"

namespace e2e {

// Waits until `p`'s standard error holds `text` after its first `from` bytes (take `from` as
// Stderr().size() before the step that should log).
inline bool LoggedAfter(const Process& p, std::size_t from, const std::string& text,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (p.Stderr().find(text, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The texts of the log lines in `err`, without their "YYYY/MM/DD HH:MM:SS " stamps.
inline std::vector<std::string> LogTexts(const std::string& err) {
  constexpr std::size_t kStamp = 20;
  std::vector<std::string> texts;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    if (end - start > kStamp) texts.push_back(err.substr(start + kStamp, end - start - kStamp));
    start = end + 1;
  }
  return texts;
}

}  // namespace e2e
