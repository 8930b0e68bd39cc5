// N tunnels opened and held idle: each is set up end to end (the target's one-byte greeting
// came back through it) before "ready N" is printed; they are held for --hold-seconds, or
// until the process is stopped, then closed.
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/load_common.h"

namespace load {
namespace {

// Tunnels being opened at once.
constexpr std::size_t kOpeners = 16;

struct Run {
  asio::io_context io{1};
  tcp::endpoint proxy, target;
  std::vector<std::unique_ptr<tcp::socket>> tunnels;
  asio::steady_timer timer{io};
  std::size_t live = 0;
  std::size_t opened = 0;
  std::error_code error;
  Clock::time_point start;
  Clock::duration hold{};
};

Task<std::error_code> OpenOne(tcp::socket& s, const Run& run) {
  if (auto ec = co_await SocksConnect(s, run.proxy, run.target)) co_return ec;
  std::array<std::uint8_t, 1> command{kIdle};
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(command), use_tuple); ec) {
    co_return ec;
  }
  auto [ec, n] = co_await asio::async_read(s, asio::buffer(command), use_tuple);
  co_return ec;
}

void AllOpened(Run& run) {
  if (run.error) {
    std::fprintf(stderr, "socks_load: opening tunnel %zu failed: %s\n", run.opened + 1,
                 run.error.message().c_str());
    run.io.stop();
    return;
  }
  std::printf("ready %zu open_seconds=%.2f\n", run.opened, Seconds(Clock::now() - run.start));
  std::fflush(stdout);
  run.timer.expires_after(run.hold);
  run.timer.async_wait([&run](std::error_code) { run.io.stop(); });
}

Task<void> Opener(Run& run, std::size_t first) {
  for (std::size_t i = first; i < run.tunnels.size() && !run.error; i += kOpeners) {
    if (auto ec = co_await OpenOne(*run.tunnels[i], run)) {
      run.error = ec;
      break;
    }
    ++run.opened;
  }
  if (--run.live == 0) {
    run.timer.cancel();
    AllOpened(run);
  }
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

  run.start = Clock::now();
  run.timer.expires_after(std::chrono::seconds(60));
  run.timer.async_wait([&run](std::error_code ec) {
    if (ec) return;
    std::fprintf(stderr, "socks_load: tunnels not open after 60 s (%zu open)\n", run.opened);
    run.error = std::make_error_code(std::errc::timed_out);
    run.io.stop();
  });
  run.live = std::min<std::size_t>(kOpeners, run.tunnels.size());
  for (std::size_t i = 0; i < run.live; ++i) co_spawn(run.io, Opener(run, i), asio::detached);
  run.io.run();
  return run.error ? 1 : 0;
}

}  // namespace load
