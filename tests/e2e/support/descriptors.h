#pragma once
// The descriptors a process under test holds, read from /proc: what a bound or a release is
// seen by.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

namespace e2e {

inline std::size_t OpenDescriptors(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++n;
  }
  return n;
}

// Waits until `pid` holds at most `most` descriptors; the count it ended with.
inline std::size_t SettlesAtMost(pid_t pid, std::size_t most, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  std::size_t n = OpenDescriptors(pid);
  while (n > most && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    n = OpenDescriptors(pid);
  }
  return n;
}

}  // namespace e2e
