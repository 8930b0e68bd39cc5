// Short connections: C workers, each opening a tunnel, sending one small request, reading the
// small reply and closing, again and again for T seconds.
#include <algorithm>
#include <array>
#include <cstdio>

#include "bench/load_common.h"

namespace load {
namespace {

// A proxy that fails every connection is not worth T seconds of retries.
constexpr std::uint64_t kMaxFailures = 1000;

// State shared by the workers and the watchdog. One thread runs the io_context, so the counters
// need no locks. `io` stands first because the timer is built on it and must be destroyed before
// it.
struct Run {
  asio::io_context io{1};
  tcp::endpoint proxy, target;
  Clock::time_point start, end, finished;
  asio::steady_timer watchdog{io};
  std::size_t live = 0;
  bool timed_out = false;
  std::uint64_t done = 0, failed = 0;
  double busy_seconds = 0;  // summed over successful connections
  std::error_code last_error;
};

// Success means the full reply arrived. The socket is left open here; Worker's destroys it at the
// end of each round, and that close is what the target waits for.
Task<std::error_code> Exchange(tcp::socket& s, const Run& run) {
  if (auto ec = co_await SocksConnect(s, run.proxy, run.target)) co_return ec;
  std::array<std::uint8_t, kRequestSize> request{};
  request.fill('q');
  request[0] = kRequest;
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(request), use_tuple); ec) {
    co_return ec;
  }
  std::array<std::uint8_t, kReplySize> reply{};
  auto [ec, n] = co_await asio::async_read(s, asio::buffer(reply), use_tuple);
  co_return ec;
}

Task<void> Worker(Run& run) {
  auto ex = co_await asio::this_coro::executor;
  // Both limits are tested only between connections, so one begun just before the end still runs
  // to completion and counts. The failure total is shared: 8 workers in flight at 999 can end at
  // 1007.
  while (Clock::now() < run.end && run.failed < kMaxFailures) {
    tcp::socket s(ex);
    auto begun = Clock::now();
    if (auto ec = co_await Exchange(s, run)) {
      ++run.failed;
      run.last_error = ec;
    } else {
      ++run.done;
      run.busy_seconds += Seconds(Clock::now() - begun);
    }
  }
  // The latest finish sets the elapsed time, so connections that overran the end are divided by
  // the time they really took.
  run.finished = std::max(run.finished, Clock::now());
  // Without this cancel the pending timer would keep io.run() from returning until it expired, 30
  // seconds past the end.
  if (--run.live == 0) run.watchdog.cancel();
}

}  // namespace

int RunConnRate(const Options& options) {
  Run run;
  run.proxy = options.Loopback("proxy", "");
  run.target = options.Loopback("target", "");
  long workers = options.Number("workers", 8);
  long seconds = options.Number("seconds", 5);
  if (workers < 1 || workers > 1024 || seconds < 1 || seconds > 3600) Usage("workers or seconds");
  run.start = run.finished = Clock::now();
  run.end = run.start + std::chrono::seconds(seconds);
  run.live = workers;
  run.watchdog.expires_at(run.end + std::chrono::seconds(30));
  run.watchdog.async_wait([&run](std::error_code ec) {
    // A cancelled wait arrives with an error and means the workers finished in time.
    if (ec) return;
    run.timed_out = true;
    std::fprintf(stderr, "socks_load: connection-rate run did not finish in time\n");
    run.io.stop();
  });
  for (long i = 0; i < workers; ++i) co_spawn(run.io, Worker(run), asio::detached);
  run.io.run();

  if (run.failed) {
    std::fprintf(stderr, "socks_load: %llu connections failed, the last with: %s\n",
                 static_cast<unsigned long long>(run.failed), run.last_error.message().c_str());
  }
  double elapsed = Seconds(run.finished - run.start);
  // The rate uses wall time, the average uses summed connection time: 4000 connections by 8
  // workers busy for all of 5 seconds give 800 per second and 1000 * 40 / 4000 = 10 ms.
  std::printf("connrate workers=%ld seconds=%.2f conns=%llu failed=%llu per_sec=%.1f avg_ms=%.3f\n",
              workers, elapsed, static_cast<unsigned long long>(run.done),
              static_cast<unsigned long long>(run.failed), run.done / elapsed,
              run.done ? 1000 * run.busy_seconds / run.done : 0.0);
  return run.failed == 0 && !run.timed_out ? 0 : 1;
}

}  // namespace load
