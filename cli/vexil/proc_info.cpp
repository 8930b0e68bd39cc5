/*
 * Reads the process's own state from /proc and getrusage and turns it into plain structs and
 * strings. The text files go through ReadFile and are then cut up line by line or, for a thread's
 * stat, by ParseStat; the descriptor and executable readers follow symbolic links instead. Threads
 * and descriptors can vanish during a walk, so entries that fail to read are skipped while the
 * rest are kept. No state is held between calls.
 */
#include "cli/vexil/proc_info.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cli {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, which the callers treat as having no lines
// or fields.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trim(std::string s) {
  // Takes an unsigned char because isspace is undefined for negative values, which a plain char
  // can hold.
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
  s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
  return s;
}

// /proc/<pid>/task/<tid>/stat: "tid (name) state ...", the name may hold spaces and brackets.
bool ParseStat(const std::string& stat, ThreadInfo& out) {
  std::size_t open = stat.find('(');
  // Searching from the end finds the bracket that closes the name even if the name has its own:
  // "12 (a) b) S" gives "a) b".
  std::size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;  // fields[0] is the state, the third field of the line
  while (rest >> field && fields.size() < 13) fields.push_back(field);
  // Thirteen fields reach exactly to stime at index 12; a shorter line is rejected before any
  // index is used.
  if (fields.size() < 13) return false;
  // The kernel counts CPU time in clock ticks: at 100 per second, a utime of 250 is 2.5 seconds.
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  out.state = fields[0].empty() ? '?' : fields[0][0];
  out.user_seconds = std::stod(fields[11]) / ticks;    // utime, field 14
  out.system_seconds = std::stod(fields[12]) / ticks;  // stime, field 15
  return true;
}

}  // namespace

std::vector<ThreadInfo> Threads() {
  std::vector<ThreadInfo> threads;
  std::error_code ec;
  // With the error code passed, a directory that cannot be opened gives an empty walk instead of
  // an exception.
  for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
    ThreadInfo info;
    try {
      info.tid = std::stoi(entry.path().filename().string());
      // A thread that has already gone leaves an empty stat text, which ParseStat refuses, so most
      // such cases never reach the handler below.
      if (!ParseStat(ReadFile(entry.path() / "stat"), info)) continue;
    } catch (const std::exception&) {
      continue;  // a thread that ended while we looked
    }
    threads.push_back(std::move(info));
  }
  // Directory order is unspecified; sorting by id keeps the listing steady between calls.
  std::sort(threads.begin(), threads.end(),
            [](const ThreadInfo& a, const ThreadInfo& b) { return a.tid < b.tid; });
  return threads;
}

std::vector<std::pair<std::string, std::string>> StatusFields(
    const std::vector<std::string>& prefixes) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::istringstream status(ReadFile("/proc/self/status"));
  std::string line;
  while (std::getline(status, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (const auto& prefix : prefixes) {
      // Compares only the start of the name: the prefix "Vm" picks "VmRSS:  1234 kB" as "VmRSS"
      // and "1234 kB". An empty prefix matches every line.
      if (name.compare(0, prefix.size(), prefix) == 0) {
        fields.emplace_back(name, Trim(line.substr(colon + 1)));
        // One match is enough; without this a name fitting two prefixes would be listed twice.
        break;
      }
    }
  }
  return fields;
}

std::vector<FdInfo> OpenFds() {
  std::vector<FdInfo> fds;
  std::error_code ec;
  // The walk itself holds a descriptor open on this directory, so that one is among the entries.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    FdInfo info;
    try {
      info.fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    std::error_code link_ec;
    info.target = fs::read_symlink(entry.path(), link_ec).string();
    if (link_ec) continue;  // closed while we looked
    fds.push_back(std::move(info));
  }
  std::sort(fds.begin(), fds.end(), [](const FdInfo& a, const FdInfo& b) { return a.fd < b.fd; });
  return fds;
}

std::vector<std::string> MappedFiles() {
  std::vector<std::string> files;
  std::istringstream maps(ReadFile("/proc/self/maps"));
  std::string line;
  while (std::getline(maps, line)) {
    // The path is the last column and the columns before it hold no slash. Anonymous memory and
    // entries such as "[heap]" have none at all and are skipped.
    std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string file = line.substr(slash);
    // A library is mapped in several segments, one line each; only its first is kept, so the files
    // stay in the order they were met.
    if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
  }
  return files;
}

std::string ExecutablePath() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

CpuUsage ProcessCpu() {
  rusage usage{};
  CpuUsage out;
  // On failure the caller gets the zeros CpuUsage starts with.
  if (getrusage(RUSAGE_SELF, &usage) != 0) return out;
  // Joins whole seconds and microseconds: 2 s and 500000 us give 2.5.
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  out.user_seconds = seconds(usage.ru_utime);
  out.system_seconds = seconds(usage.ru_stime);
  out.voluntary_switches = usage.ru_nvcsw;
  out.involuntary_switches = usage.ru_nivcsw;
  // Linux reports this peak in kilobytes, so it needs no conversion.
  out.max_rss_kb = usage.ru_maxrss;
  return out;
}

}  // namespace cli
