// Bulk data through N tunnels for T seconds. Upload counts what the sink acknowledged by the
// end time (bytes still in socket buffers are not counted); download counts what arrived by
// then. All tunnels are opened first and start together.
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/load_common.h"

namespace load {
namespace {

// One tunnel's socket and its result. Upload replaces `bytes` with the sink's latest running
// total, download adds to it with each read.
struct Flow {
  explicit Flow(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::uint64_t bytes = 0;
  std::error_code ec;  // what ended the flow before its end time, if anything
};

// State shared by the coroutines of one run, all on the single thread inside `io.run()`, so
// nothing here is locked. `io` is declared first and so destroyed last, after the sockets and the
// timer that use it.
struct Run {
  asio::io_context io{1};
  tcp::endpoint proxy, target;
  bool upload = true;
  Clock::duration length{};
  std::vector<std::unique_ptr<Flow>> flows;
  asio::steady_timer watchdog{io};
  std::size_t live = 0;
  bool timed_out = false;
  std::error_code setup_error;
};

// Sends the same chunk over and over until `end`. The clock is read only between writes, so a
// write held up by a full socket can last past `end`; then it is ReadAcks' return that cancels it.
Task<void> Push(Flow& f, Clock::time_point end) {
  auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  for (std::size_t i = 0; i < kChunk; ++i) buffer[i] = static_cast<std::uint8_t>(i * 31);
  while (Clock::now() < end) {
    auto [ec, n] = co_await asio::async_write(f.socket, asio::buffer(buffer.get(), kChunk),
                                              use_tuple);
    if (ec) {
      // Cancelled: the acknowledgements ended the flow first.
      if (ec != asio::error::operation_aborted) f.ec = ec;
      co_return;
    }
  }
}

Task<void> ReadAcks(Flow& f, Clock::time_point end) {
  std::array<std::uint8_t, 8> ack{};
  for (;;) {
    auto [ec, n] = co_await asio::async_read(f.socket, asio::buffer(ack), use_tuple);
    if (ec) {
      if (ec != asio::error::operation_aborted) f.ec = ec;
      co_return;
    }
    if (Clock::now() > end) co_return;
    std::uint64_t total = 0;
    for (auto byte : ack) total = total << 8 | byte;
    // Each acknowledgement is a big-endian running total, so it replaces the last one instead of
    // being added: bytes 0 0 0 0 0 1 0 0 give 65536.
    f.bytes = total;
  }
}

Task<void> Pull(Flow& f, Clock::time_point end) {
  auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  for (;;) {
    auto [ec, n] = co_await f.socket.async_read_some(asio::buffer(buffer.get(), kChunk),
                                                     use_tuple);
    // Checked before counting, so a read that completes after `end` adds no bytes and records no
    // error.
    if (Clock::now() > end) co_return;
    f.bytes += n;
    if (ec) {
      f.ec = ec;
      co_return;
    }
  }
}

Task<void> RunFlow(Run& run, Flow& f, Clock::time_point end) {
  using namespace asio::experimental::awaitable_operators;
  std::array<std::uint8_t, 1> command{run.upload ? kSink : kSource};
  if (auto [ec, n] = co_await asio::async_write(f.socket, asio::buffer(command), use_tuple); ec) {
    f.ec = ec;
  } else if (run.upload) {
    // `||` ends when either side returns and cancels the other, whose operation_aborted is not
    // recorded as an error.
    co_await (Push(f, end) || ReadAcks(f, end));
  } else {
    co_await Pull(f, end);
  }
  std::error_code ignored;
  f.socket.close(ignored);
  // The last flow to end cancels the watchdog; its pending wait would otherwise keep `io.run()`
  // from returning.
  if (--run.live == 0) run.watchdog.cancel();
}

Task<void> Start(Run& run) {
  for (auto& f : run.flows) {
    if (auto ec = co_await SocksConnect(f->socket, run.proxy, run.target)) {
      run.setup_error = ec;
      run.watchdog.cancel();
      co_return;
    }
  }
  auto end = Clock::now() + run.length;
  // Set to the full count before the first flow starts, so that no early finish can bring it to
  // zero while others are still to come.
  run.live = run.flows.size();
  for (auto& f : run.flows) co_spawn(run.io, RunFlow(run, *f, end), asio::detached);
}

int Report(const Run& run, long conns) {
  std::uint64_t total = 0;
  int errors = 0;
  for (const auto& f : run.flows) {
    total += f->bytes;
    if (f->ec) {
      ++errors;
      std::fprintf(stderr, "socks_load: flow ended early: %s\n", f->ec.message().c_str());
    }
  }
  // The rate divides by the requested length, not by time measured: 500,000,000 bytes in a 5 s run
  // print as 100.0 MBps.
  double seconds = Seconds(run.length);
  std::printf("throughput dir=%s conns=%ld seconds=%.2f bytes=%llu MBps=%.1f errors=%d\n",
              run.upload ? "up" : "down", conns, seconds,
              static_cast<unsigned long long>(total), total / seconds / 1e6, errors);
  // A flow cut off by the watchdog has no `ec`, so `timed_out` has to fail the run by itself.
  return errors == 0 && !run.timed_out ? 0 : 1;
}

}  // namespace

int RunThroughput(const Options& options) {
  Run run;
  run.proxy = options.Loopback("proxy", "");
  run.target = options.Loopback("target", "");
  std::string dir = options.Text("dir", "up");
  if (dir != "up" && dir != "down") Usage("--dir is up or down");
  run.upload = dir == "up";
  long conns = options.Number("conns", 1);
  long seconds = options.Number("seconds", 5);
  if (conns < 1 || conns > 256 || seconds < 1 || seconds > 3600) Usage("conns or seconds");
  run.length = std::chrono::seconds(seconds);
  for (long i = 0; i < conns; ++i) run.flows.push_back(std::make_unique<Flow>(run.io));

  // Set-up plus the run plus a grace period; past that the run is called off.
  run.watchdog.expires_after(run.length + std::chrono::seconds(30));
  run.watchdog.async_wait([&run](std::error_code ec) {
    if (ec) return;
    run.timed_out = true;
    std::fprintf(stderr, "socks_load: throughput run did not finish in time\n");
    run.io.stop();
  });
  co_spawn(run.io, Start(run), asio::detached);
  run.io.run();
  if (run.setup_error) {
    std::fprintf(stderr, "socks_load: tunnel set-up: %s\n", run.setup_error.message().c_str());
    return 1;
  }
  return Report(run, conns);
}

}  // namespace load
