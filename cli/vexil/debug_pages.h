#pragma once
// The pages of the debug endpoint, under /debug/pprof/: an index, the command line with its
// passwords masked, and what the process is doing (threads, memory, descriptors, live
// connections, CPU time); and /metrics, the counters for Prometheus (metrics_page.h).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli/vexil/debug_http.h"
#include "platform/asio.h"

namespace cli {

class DebugPages {
 public:
  // `cmdline` is shown as given: it must come with its passwords already masked.
  explicit DebugPages(std::vector<std::string> cmdline) : cmdline_(std::move(cmdline)) {}

  // Waits the given time between samples; false when the requester has left (or shut its
  // side), and the page then answers at once with what it has sampled.
  using SampleWait = std::function<platform::Task<bool>(std::chrono::steady_clock::duration)>;

  // Whether the page of `request` samples over time ("profile", "trace").
  static bool Samples(const HTTPRequest& request);

  // The page for a request; 404 for a path that is not one of the pages. Pages that sample
  // over time wait for their "seconds" (1 to 60, default 1) through `wait` (by default a plain
  // sleep).
  platform::Task<HTTPResponse> Serve(const HTTPRequest& request, SampleWait wait = {}) const;

 private:
  HTTPResponse Index() const;
  HTTPResponse Cmdline() const;

  std::vector<std::string> cmdline_;
};

}  // namespace cli
