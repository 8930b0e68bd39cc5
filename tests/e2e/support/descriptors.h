#pragma once
// The descriptors a process under test holds, read from /proc: what a bound or a release is
// seen by.
#include <sched.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

namespace e2e {

// The first `count` cores this process may run on (fewer if it has fewer), as taskset's list
// ("0,1"). A program started on them runs a loop on each, each loop with descriptors of its
// own, whatever the machine has: tests that count descriptors under a small limit start it on
// two.
inline std::string FirstCores(int count) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::string list;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (taken++ > 0) list += ',';
    list += std::to_string(cpu);
  }
  return list;
}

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
