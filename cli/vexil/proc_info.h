#pragma once
// What Linux tells about this process through /proc and getrusage, for the debug pages.
// Every reader returns what it could read; a file that cannot be read gives an empty result.
#include <string>
#include <utility>
#include <vector>

namespace cli {

struct ThreadInfo {
  int tid = 0;
  std::string name;
  char state = '?';  // R running, S sleeping, D disk wait, ...
  double user_seconds = 0;
  double system_seconds = 0;
};
std::vector<ThreadInfo> Threads();

// The "Name: value" lines of /proc/self/status whose name starts with one of the prefixes.
std::vector<std::pair<std::string, std::string>> StatusFields(
    const std::vector<std::string>& prefixes);

struct FdInfo {
  int fd = 0;
  std::string target;  // "socket:[1234]", "/dev/null", ...
};
std::vector<FdInfo> OpenFds();

// The files mapped into the process (the executable and its shared libraries), each once.
std::vector<std::string> MappedFiles();
std::string ExecutablePath();

struct CpuUsage {
  double user_seconds = 0;
  double system_seconds = 0;
  long voluntary_switches = 0;
  long involuntary_switches = 0;
  long max_rss_kb = 0;
};
CpuUsage ProcessCpu();

}  // namespace cli
