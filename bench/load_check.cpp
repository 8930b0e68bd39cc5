// N tunnels opened and held open together, then every byte checked: each tunnel sends --bytes
// of its own pattern to the target's echo, half-closes, and reads the echo to its end,
// comparing every byte; a tunnel is closed once its echo has ended. --active tunnels carry data
// at once (0: all). With --wait-input 1 it waits for a line (or the end) of standard input
// before sending, so that a script can measure the proxies with every tunnel open.
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/load_workers.h"

namespace load {
namespace {

constexpr std::size_t kPiece = 4096;

struct Run {
  asio::io_context io{1};
  tcp::endpoint proxy, target;
  std::vector<std::unique_ptr<tcp::socket>> tunnels;
  std::uint64_t bytes = 0;
  std::size_t active = 0;
  bool wait_input = false;
  long seconds = 0;
  // The results.
  bool open_failed = false;
  std::size_t checked = 0;       // tunnels whose echo came back whole and right
  std::uint64_t bytes_checked = 0;
  std::uint64_t mismatches = 0;  // bytes that came back different, or past the end
  std::size_t failures = 0;      // tunnels that failed, or whose echo ended short
  double open_seconds = 0, check_seconds = 0;
};

// Logs what failed; the first few are enough to see what went wrong, the count says how often.
void Failed(Run& run, std::size_t tunnel, const std::string& what) {
  if (run.failures < 5) std::fprintf(stderr, "socks_load: tunnel %zu: %s\n", tunnel, what.c_str());
}

Task<void> Send(Run& run, std::size_t tunnel, bool& failed) {
  tcp::socket& s = *run.tunnels[tunnel];
  std::array<std::uint8_t, kPiece> piece{};
  for (std::uint64_t offset = 0; offset < run.bytes;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, run.bytes - offset));
    for (std::size_t k = 0; k < n; ++k) piece[k] = PatternByte(tunnel, offset + k);
    auto [ec, sent] = co_await asio::async_write(s, asio::buffer(piece, n), use_tuple);
    if (ec) {
      failed = true;
      Failed(run, tunnel, "send at byte " + std::to_string(offset) + ": " + ec.message());
      co_return;
    }
    offset += n;
  }
  std::error_code ec;
  s.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) {
    failed = true;
    Failed(run, tunnel, "half-close: " + ec.message());
  }
}

Task<void> Receive(Run& run, std::size_t tunnel, bool& failed, std::uint64_t& wrong) {
  tcp::socket& s = *run.tunnels[tunnel];
  std::array<std::uint8_t, kPiece> piece{};
  std::uint64_t offset = 0;
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(piece), use_tuple);
    for (std::size_t k = 0; k < n; ++k, ++offset) {
      if (offset >= run.bytes || piece[k] != PatternByte(tunnel, offset)) ++wrong;
    }
    if (ec == asio::error::eof) break;
    if (ec) {
      failed = true;
      Failed(run, tunnel, "receive at byte " + std::to_string(offset) + ": " + ec.message());
      break;
    }
  }
  run.bytes_checked += std::min(offset, run.bytes);
  run.mismatches += wrong;
  if (wrong > 0 && run.mismatches == wrong) {
    std::fprintf(stderr, "socks_load: tunnel %zu: %llu bytes differ\n", tunnel,
                 static_cast<unsigned long long>(wrong));
  }
  if (!failed && offset < run.bytes) {
    failed = true;
    Failed(run, tunnel, "echo ended after " + std::to_string(offset) + " of " +
                            std::to_string(run.bytes) + " bytes");
  }
}

Task<bool> CheckOne(Run& run, std::size_t tunnel) {
  using namespace asio::experimental::awaitable_operators;
  bool send_failed = false, receive_failed = false;
  std::uint64_t wrong = 0;
  auto both = Send(run, tunnel, send_failed) && Receive(run, tunnel, receive_failed, wrong);  // the g++ 12 rule
  co_await std::move(both);
  if (send_failed || receive_failed) {
    ++run.failures;
  } else if (wrong == 0) {
    ++run.checked;
  }
  std::error_code ignored;
  run.tunnels[tunnel]->close(ignored);
  co_return true;
}

// A line (or the end) of standard input.
Task<void> WaitForInput(asio::io_context& io) {
  asio::posix::stream_descriptor input(io, ::dup(STDIN_FILENO));
  std::string line;
  co_await asio::async_read_until(input, asio::dynamic_buffer(line), '\n', use_tuple);
}

Task<void> Check(Run& run) {
  auto start = Clock::now();
  auto opening = OpenTunnels(run.tunnels, run.proxy, run.target, kEcho,
                             std::chrono::seconds(60 + run.tunnels.size() / 50));
  OpenResult opened = co_await std::move(opening);
  run.open_seconds = Seconds(Clock::now() - start);
  if (opened.error) {
    std::fprintf(stderr, "socks_load: opening tunnel %zu failed: %s (%zu open)\n",
                 opened.failed_at + 1, opened.error.message().c_str(), opened.opened);
    run.open_failed = true;
    co_return;
  }
  std::printf("ready %zu open_seconds=%.2f\n", opened.opened, run.open_seconds);
  std::fflush(stdout);
  if (run.wait_input) co_await WaitForInput(run.io);

  // Past --seconds every tunnel is closed: the ones still at work fail.
  asio::steady_timer watchdog(run.io, std::chrono::seconds(run.seconds));
  watchdog.async_wait([&run](std::error_code ec) {
    if (!ec) CloseAll(run.tunnels);
  });
  start = Clock::now();
  Step step = [&run](std::size_t i) { return CheckOne(run, i); };
  auto all = ForEach(run.tunnels.size(), run.active, step);  // the g++ 12 rule
  co_await std::move(all);
  run.check_seconds = Seconds(Clock::now() - start);
  watchdog.cancel();
  std::printf("check tunnels=%zu checked=%zu bytes_checked=%llu mismatches=%llu failures=%zu"
              " open_seconds=%.2f check_seconds=%.2f MBps=%.1f\n",
              run.tunnels.size(), run.checked, static_cast<unsigned long long>(run.bytes_checked),
              static_cast<unsigned long long>(run.mismatches), run.failures, run.open_seconds,
              run.check_seconds, 2 * run.bytes_checked / run.check_seconds / 1e6);
  std::fflush(stdout);
}

}  // namespace

int RunCheck(const Options& options) {
  Run run;
  run.proxy = options.Loopback("proxy", "");
  run.target = options.Loopback("target", "");
  long conns = options.Number("conns", 1000);
  long bytes = options.Number("bytes", 65536);
  long active = options.Number("active", 0);
  run.seconds = options.Number("seconds", 600);
  run.wait_input = options.Number("wait-input", 0) != 0;
  if (conns < 1 || conns > 20000 || bytes > (1l << 30) || run.seconds < 1) {
    Usage("conns, bytes or seconds");
  }
  run.bytes = static_cast<std::uint64_t>(bytes);
  run.active = active == 0 ? static_cast<std::size_t>(conns) : static_cast<std::size_t>(active);
  for (long i = 0; i < conns; ++i) run.tunnels.push_back(std::make_unique<tcp::socket>(run.io));
  co_spawn(run.io, Check(run), asio::detached);
  run.io.run();
  bool clean = !run.open_failed && run.mismatches == 0 && run.failures == 0 &&
               run.checked == run.tunnels.size();
  return clean ? 0 : 1;
}

}  // namespace load
