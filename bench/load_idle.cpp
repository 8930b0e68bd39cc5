// N tunnels opened and held idle: each is set up end to end (the target's one-byte greeting
// came back through it) before "ready N" is printed; they are held for --hold-seconds, or
// until the process is stopped, then closed.
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/load_workers.h"

namespace load {
namespace {

struct Run {
  asio::io_context io{1};
  tcp::endpoint proxy, target;
  std::vector<std::unique_ptr<tcp::socket>> tunnels;
  Clock::duration hold{};
  bool failed = false;
};

Task<void> OpenAndHold(Run& run) {
  auto start = Clock::now();
  auto opening = OpenTunnels(run.tunnels, run.proxy, run.target, kIdle, std::chrono::seconds(60));
  OpenResult opened = co_await std::move(opening);
  if (opened.error) {
    std::fprintf(stderr, "socks_load: opening tunnel %zu failed: %s (%zu open)\n",
                 opened.failed_at + 1, opened.error.message().c_str(), opened.opened);
    run.failed = true;
    co_return;
  }
  std::printf("ready %zu open_seconds=%.2f\n", opened.opened, Seconds(Clock::now() - start));
  std::fflush(stdout);
  asio::steady_timer hold(run.io, run.hold);
  co_await hold.async_wait(use_tuple);
  CloseAll(run.tunnels);
}

}  // namespace

int RunIdle(const Options& options) {
  Run run;
  run.proxy = options.Loopback("proxy", "");
  run.target = options.Loopback("target", "");
  long count = options.Number("count", 1000);
  long hold = options.Number("hold-seconds", 120);
  if (count < 1 || count > 20000 || hold > 3600) Usage("count or hold-seconds");
  run.hold = std::chrono::seconds(hold);
  for (long i = 0; i < count; ++i) run.tunnels.push_back(std::make_unique<tcp::socket>(run.io));
  co_spawn(run.io, OpenAndHold(run), asio::detached);
  run.io.run();
  return run.failed ? 1 : 0;
}

}  // namespace load
