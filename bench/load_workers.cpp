/*
 * Runs an asynchronous step over a range of indices with a bounded number of coroutines, and uses
 * that to open many SOCKS5 tunnels under one time limit. ForEach starts the workers, which draw
 * indices from a shared Pool until the range is used up or a step fails, and waits for the last to
 * end. OpenTunnels hands it a step that connects one tunnel, sends the command byte and waits for
 * the greeting. The coroutines share their state without locks and so need a single-threaded
 * io_context.
 */
#include "bench/load_workers.h"

#include <array>

namespace load {
namespace {

struct Pool {
  explicit Pool(const asio::any_io_executor& ex) : done(ex) {}
  std::size_t next = 0;
  std::size_t live = 0;
  bool stop = false;
  asio::steady_timer done;  // cancelled when the last worker ends
};

Task<void> Worker(Pool& pool, std::size_t count,
                  const Step& step) {
  while (!pool.stop && pool.next < count) {
    // Taken before the await: with nothing suspending between the check and the increment, no two
    // workers get the same index.
    std::size_t i = pool.next++;
    if (!co_await step(i)) pool.stop = true;
  }
}

Task<bool> OpenOne(tcp::socket& s, const tcp::endpoint& proxy, const tcp::endpoint& target,
                   Command command, std::error_code& error) {
  if (auto ec = co_await SocksConnect(s, proxy, target)) {
    error = ec;
    co_return false;
  }
  std::array<std::uint8_t, 1> byte{command};
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(byte), use_tuple); ec) {
    error = ec;
    co_return false;
  }
  auto [ec, n] = co_await asio::async_read(s, asio::buffer(byte), use_tuple);
  if (!ec && byte[0] != kGreeting) ec = std::make_error_code(std::errc::protocol_error);
  error = ec;
  co_return !ec;
}

}  // namespace

Task<void> ForEach(std::size_t count, std::size_t workers, const Step& step) {
  auto ex = co_await asio::this_coro::executor;
  // Lives in this frame, which outlasts every worker: it returns only once the last has ended.
  Pool pool(ex);
  pool.live = std::min(workers, count);
  // Copied because `live` counts down as workers end and so cannot bound the loop.
  std::size_t spawn = pool.live;
  for (std::size_t w = 0; w < spawn; ++w) {
    co_spawn(ex, Worker(pool, count, step), [&pool](std::exception_ptr) {
      if (--pool.live == 0) pool.done.cancel();
    });
  }
  while (pool.live > 0) {
    pool.done.expires_at(Clock::time_point::max());
    co_await pool.done.async_wait(use_tuple);
  }
}

void CloseAll(std::vector<std::unique_ptr<tcp::socket>>& sockets) {
  std::error_code ignored;
  for (auto& s : sockets) s->close(ignored);
}

Task<OpenResult> OpenTunnels(std::vector<std::unique_ptr<tcp::socket>>& tunnels,
                             tcp::endpoint proxy, tcp::endpoint target, Command command,
                             Clock::duration limit) {
  constexpr std::size_t kOpeners = 16;
  auto ex = co_await asio::this_coro::executor;
  OpenResult result;
  bool late = false;
  asio::steady_timer watchdog(ex, limit);
  watchdog.async_wait([&](std::error_code ec) {
    if (ec) return;
    late = true;
    CloseAll(tunnels);
  });
  Step step = [&](std::size_t i) -> Task<bool> {
    std::error_code ec;
    bool ok = co_await OpenOne(*tunnels[i], proxy, target, command, ec);
    if (ok) {
      ++result.opened;
    } else if (!result.error) {
      // Only the first failure is kept. Once the watchdog has closed the sockets, the steps fail
      // with whatever error the closing causes, so timed_out is reported in its place.
      result.error = late ? std::make_error_code(std::errc::timed_out) : ec;
      result.failed_at = i;
    }
    co_return ok;
  };
  auto all = ForEach(tunnels.size(), kOpeners, step);  // the g++ 12 rule (platform/asio.h)
  co_await std::move(all);
  watchdog.cancel();
  co_return result;
}

}  // namespace load
