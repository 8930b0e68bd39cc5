/*
 * Routes a parsed request to the page it names and builds the whole body in memory. Serve is the
 * entry: it turns away methods other than GET and HEAD, handles the metrics path, then strips the
 * common prefix and compares the rest with the page names. Two pages sample over time and wait
 * through a function the caller can supply, which lets it cut them short. The masked command line
 * is the only state a DebugPages object holds; the live counters come from the process-wide
 * platform::Stats().
 */
#include "cli/vexil/debug_pages.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli/vexil/metrics_page.h"
#include "cli/vexil/proc_info.h"
#include "platform/runtime.h"
#include "platform/stats.h"

namespace cli {
namespace {

using platform::Task;

constexpr const char* kPrefix = "/debug/pprof/";

struct PageEntry {
  const char* name;
  const char* about;
};
// Only the index is built from this table. Serve compares the names itself, so a new page needs an
// entry here and a branch there.
constexpr PageEntry kPages[] = {
    {"cmdline", "The command line of this process, passwords masked."},
    {"goroutine", "The threads of this process with their state and CPU time."},
    {"heap", "Memory: resident and virtual sizes, and the allocator's totals."},
    {"fd", "Open file descriptors and what each refers to."},
    {"stats", "Live connections, UDP sockets, exchanges and tasks; uptime."},
    {"profile", "CPU usage over ?seconds=N (default 1)."},
    {"trace", "Live counters sampled ten times a second over ?seconds=N (default 1)."},
    {"symbol", "The executable and the libraries mapped into the process."},
};

// The format must consume exactly one double. Output is cut at 63 characters, the buffer less its
// terminator.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

double UptimeSeconds() {
  auto up = std::chrono::steady_clock::now() - platform::Stats().started;
  return std::chrono::duration<double>(up).count();
}

// A missing or unreadable value gives 1, and a readable one is brought into range: "0" gives 1,
// "90" gives 60. A number too large for int throws and so gives 1 as well.
int SecondsParam(const HTTPRequest& request) {
  std::string value = QueryValue(request.query, "seconds");
  int seconds = 1;
  try {
    if (!value.empty()) seconds = std::stoi(value);
  } catch (const std::exception&) {
  }
  return std::clamp(seconds, 1, 60);
}

// Used by both the stats page and the index. Each counter is loaded on its own, so the lines need
// not describe one single instant.
std::string StatsText() {
  auto& s = platform::Stats();
  std::string out;
  out += "uptime_seconds: " + Format("%.1f", UptimeSeconds()) + "\n";
  out += "tcp_conns: " + std::to_string(s.tcp_conns.load()) + " (this request included)\n";
  out += "udp_sockets: " + std::to_string(s.udp_sockets.load()) + "\n";
  out += "exchanges: " + std::to_string(s.exchanges.load()) + "\n";
  out += "udp_dropped: " + std::to_string(s.udp_dropped.load()) + "\n";
  out += "udp_unsolicited: " + std::to_string(s.udp_unsolicited.load()) + "\n";
  out += "tasks: " + std::to_string(s.tasks.load()) + "\n";
  return out;
}

HTTPResponse Goroutine() {
  std::vector<ThreadInfo> threads = Threads();
  HTTPResponse r;
  r.body =
      "threads: " + std::to_string(threads.size()) + "\n\ntid\tstate\tuser_s\tsystem_s\tname\n";
  for (const auto& t : threads) {
    r.body += std::to_string(t.tid) + "\t" + t.state + "\t" + Format("%.2f", t.user_seconds) +
              "\t" + Format("%.2f", t.system_seconds) + "\t" + t.name + "\n";
  }
  return r;
}

HTTPResponse Heap() {
  HTTPResponse r;
  for (const auto& [name, value] : StatusFields({"Vm", "Rss", "Threads"})) {
    r.body += name + ": " + value + "\n";
  }
  // The fields of mallinfo2 are size_t; those of the older mallinfo are int and wrap on large
  // heaps.
  struct mallinfo2 m = mallinfo2();
  r.body += "\nmalloc_arena_bytes: " + std::to_string(m.arena) + "\n";
  r.body += "malloc_mmap_bytes: " + std::to_string(m.hblkhd) + "\n";
  r.body += "malloc_in_use_bytes: " + std::to_string(m.uordblks) + "\n";
  r.body += "malloc_free_bytes: " + std::to_string(m.fordblks) + "\n";
  return r;
}

HTTPResponse Fd() {
  std::vector<FdInfo> fds = OpenFds();
  HTTPResponse r;
  r.body = "open: " + std::to_string(fds.size()) + "\n\n";
  for (const auto& fd : fds) r.body += std::to_string(fd.fd) + " -> " + fd.target + "\n";
  return r;
}

HTTPResponse Symbol() {
  HTTPResponse r;
  r.body = "num_symbols: 0\nexecutable: " + ExecutablePath() + "\n\nmapped files:\n";
  for (const auto& file : MappedFiles()) r.body += file + "\n";
  return r;
}

Task<HTTPResponse> Profile(int seconds, const DebugPages::SampleWait& wait) {
  CpuUsage before = ProcessCpu();
  auto start = std::chrono::steady_clock::now();
  // The answer is ignored because an early end still gives a valid page: the wall time below is
  // measured, not taken from `seconds`.
  co_await wait(std::chrono::seconds(seconds));
  CpuUsage after = ProcessCpu();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double user = after.user_seconds - before.user_seconds;
  double system = after.system_seconds - before.system_seconds;
  HTTPResponse r;
  r.body = "seconds: " + Format("%.3f", wall) + "\n";
  r.body += "user_cpu_seconds: " + Format("%.3f", user) + "\n";
  r.body += "system_cpu_seconds: " + Format("%.3f", system) + "\n";
  // With 0.5 s user and 0.25 s system over 3 s this gives 25.0; several busy threads can take it
  // above 100.
  r.body += "cpu_percent_of_one_core: " + Format("%.1f", 100 * (user + system) / wall) + "\n";
  r.body += "voluntary_switches: " +
            std::to_string(after.voluntary_switches - before.voluntary_switches) + "\n";
  r.body += "involuntary_switches: " +
            std::to_string(after.involuntary_switches - before.involuntary_switches) + "\n";
  r.body += "max_rss_kb: " + std::to_string(after.max_rss_kb) + "\n";
  co_return r;
}

Task<HTTPResponse> Trace(int seconds, const DebugPages::SampleWait& wait) {
  HTTPResponse r;
  r.body = "ms\ttcp_conns\tudp_sockets\texchanges\ttasks\n";
  auto& s = platform::Stats();
  auto start = std::chrono::steady_clock::now();
  // The bound is inclusive, so a full run of 1 second gives 11 rows, from about 0 to 1000 ms.
  for (int i = 0; i <= seconds * 10; ++i) {
    if (i > 0) {
      // Counted from the start and not from the previous sample, so small delays do not add up
      // over the run.
      auto next = start + std::chrono::milliseconds(100 * i);
      if (!co_await wait(next - std::chrono::steady_clock::now())) break;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    r.body += std::to_string(ms.count()) + "\t" + std::to_string(s.tcp_conns.load()) + "\t" +
              std::to_string(s.udp_sockets.load()) + "\t" + std::to_string(s.exchanges.load()) +
              "\t" + std::to_string(s.tasks.load()) + "\n";
  }
  co_return r;
}

// The wait used when the caller gives none. It always returns true, so sampling runs its full
// time.
Task<bool> PlainSleep(std::chrono::steady_clock::duration duration) {
  co_await platform::Sleep(duration);
  co_return true;
}

}  // namespace

HTTPResponse DebugPages::Index() const {
  HTTPResponse r;
  r.content_type = "text/html; charset=utf-8";
  r.body = "<html><head><title>/debug/pprof/</title></head><body>\n<h1>/debug/pprof/</h1>\n<pre>";
  r.body += StatsText();
  r.body += "threads: " + std::to_string(Threads().size()) + "\n";
  r.body += "open_fds: " + std::to_string(OpenFds().size()) + "\n</pre>\n<table>\n";
  for (const auto& page : kPages) {
    r.body += "<tr><td><a href=\"" + std::string(page.name) + "\">" + page.name + "</a></td><td>" +
              page.about + "</td></tr>\n";
  }
  r.body += "</table>\n</body></html>\n";
  return r;
}

HTTPResponse DebugPages::Cmdline() const {
  HTTPResponse r;
  for (const auto& arg : cmdline_) r.body += arg + "\n";
  return r;
}

// Must name the same pages that Serve passes to Profile and Trace: the endpoint uses this answer
// to take a quota place and lift the connection's deadline before serving.
bool DebugPages::Samples(const HTTPRequest& request) {
  return request.path == std::string(kPrefix) + "profile" ||
         request.path == std::string(kPrefix) + "trace";
}

// The request is held by reference across suspensions, so the caller must keep it alive until the
// task ends. The wait function is a by-value parameter, and Profile and Trace refer to it there.
Task<HTTPResponse> DebugPages::Serve(const HTTPRequest& request, SampleWait wait) const {
  if (!wait) wait = PlainSleep;
  if (request.method != "GET" && request.method != "HEAD") {
    HTTPResponse r = TextStatus(405);
    r.headers.emplace_back("Allow", "GET, HEAD");
    co_return r;
  }
  const std::string& path = request.path;
  if (path == "/metrics") {
    auto taking = TakeMetrics();
    MetricsSnapshot snapshot = co_await std::move(taking);
    HTTPResponse r;
    r.content_type = kPrometheusContentType;
    r.body = PrometheusText(snapshot);
    co_return r;
  }
  // Without the final slash the index's relative links would lead to /debug/heap instead of
  // /debug/pprof/heap.
  if (path == "/debug/pprof") {
    HTTPResponse r = TextStatus(301);
    r.headers.emplace_back("Location", kPrefix);
    co_return r;
  }
  // A path shorter than the prefix also compares unequal, so the substr below cannot start past
  // the end.
  if (path.compare(0, std::string_view(kPrefix).size(), kPrefix) != 0) co_return TextStatus(404);
  std::string page = path.substr(std::string_view(kPrefix).size());
  if (page.empty()) co_return Index();
  if (page == "cmdline") co_return Cmdline();
  if (page == "goroutine") co_return Goroutine();
  if (page == "heap") co_return Heap();
  if (page == "fd") co_return Fd();
  if (page == "stats") {
    HTTPResponse r;
    r.body = StatsText();
    co_return r;
  }
  if (page == "symbol") co_return Symbol();
  if (page == "profile") co_return co_await Profile(SecondsParam(request), wait);
  if (page == "trace") co_return co_await Trace(SecondsParam(request), wait);
  co_return TextStatus(404);
}

}  // namespace cli
