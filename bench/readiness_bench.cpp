// What one readiness wait costs: a byte sent into a socket pair, waited for, and read back,
// through an Asio coroutine (`async_wait`, as the relay waits on an idle connection) and
// through a bare level-triggered epoll loop with the descriptor registered once (as libev
// waits). The difference is what Asio's machinery adds to each of the half-dozen waits of a
// relayed connection: the re-arming `epoll_ctl`, the scheduler and the coroutine's resumption
// (the plain-handler variant shows how much of it is the coroutine's).
#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "platform/asio.h"

namespace {

struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
      fds[0] = fds[1] = -1;
    }
  }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

// A socket pair whose reading end is an Asio socket on a loop of its own.
struct AsioPair {
  asio::io_context io{1};
  SocketPair pair;
  asio::local::stream_protocol::socket reader{io};
  bool ok = false;
  AsioPair() {
    if (pair.fds[0] < 0) return;
    std::error_code assigned;
    reader.assign(asio::local::stream_protocol(), pair.fds[1], assigned);
    if (assigned) return;
    pair.fds[1] = -1;  // the Asio socket owns it now
    ok = true;
  }
  int writer() const { return pair.fds[0]; }
};

// Begins the waits on a fresh pair (`start(pair, failed)`) and runs its loop until they end.
template <typename Start>
void RunWaits(benchmark::State& state, Start start) {
  AsioPair p;
  if (!p.ok) {
    state.SkipWithError("no socket pair");
    return;
  }
  bool failed = false;
  start(p, failed);
  p.io.run();
  if (failed) state.SkipWithError("wait failed");
}

// A coroutine of its own rather than a capturing lambda: the loop runs after the lambda that
// would have started it is gone, and its parameters live in RunWaits' frame until then.
platform::Task<void> WaitRounds(benchmark::State& state, AsioPair& p, bool& failed) {
  char byte = 'x';
  for (auto _ : state) {
    if (::send(p.writer(), &byte, 1, 0) != 1) {
      failed = true;
      break;
    }
    auto [ec] = co_await p.reader.async_wait(asio::socket_base::wait_read, platform::use_tuple);
    if (ec || ::recv(p.reader.native_handle(), &byte, 1, 0) != 1) {
      failed = true;
      break;
    }
  }
}

void BM_ReadinessWaitAsioCoroutine(benchmark::State& state) {
  RunWaits(state, [&](AsioPair& p, bool& failed) {
    asio::co_spawn(p.io, WaitRounds(state, p, failed), asio::detached);
  });
}
BENCHMARK(BM_ReadinessWaitAsioCoroutine);

// The same wait with a plain completion handler: Asio's reactor and scheduler without the
// coroutine's resumption.
void BM_ReadinessWaitAsioHandler(benchmark::State& state) {
  char byte = 'x';
  std::function<void()> next;
  RunWaits(state, [&](AsioPair& p, bool& failed) {
    next = [&] {
      if (!state.KeepRunning()) return;
      if (::send(p.writer(), &byte, 1, 0) != 1) {
        failed = true;
        return;
      }
      p.reader.async_wait(asio::socket_base::wait_read, [&](std::error_code ec) {
        if (ec || ::recv(p.reader.native_handle(), &byte, 1, 0) != 1) {
          failed = true;
          return;
        }
        next();
      });
    };
    next();
  });
}
BENCHMARK(BM_ReadinessWaitAsioHandler);

void BM_ReadinessWaitEpoll(benchmark::State& state) {
  SocketPair pair;
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event registration{};
  registration.events = EPOLLIN;
  registration.data.fd = pair.fds[1];
  if (pair.fds[0] < 0 || ep < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, pair.fds[1], &registration)) {
    state.SkipWithError("no socket pair or epoll");
    if (ep >= 0) ::close(ep);
    return;
  }
  char byte = 'x';
  for (auto _ : state) {
    epoll_event ready{};
    if (::send(pair.fds[0], &byte, 1, 0) != 1 || ::epoll_wait(ep, &ready, 1, -1) != 1 ||
        ::recv(pair.fds[1], &byte, 1, 0) != 1) {
      state.SkipWithError("wait failed");
      break;
    }
  }
  ::close(ep);
}
BENCHMARK(BM_ReadinessWaitEpoll);

}  // namespace

namespace {

platform::Task<int> Layer(int value) { co_return value + 1; }

// One call of a coroutine that completes without waiting (a connection's layers, each reading
// or writing through the next one, are such calls when the data is at hand).
void BM_CoroutineLayerCall(benchmark::State& state) {
  asio::io_context io(1);
  auto loop = [&]() -> platform::Task<void> {
    int value = 0;
    for (auto _ : state) value = co_await Layer(value);
    benchmark::DoNotOptimize(value);
  };
  asio::co_spawn(io, loop(), asio::detached);
  io.run();
}
BENCHMARK(BM_CoroutineLayerCall);

}  // namespace
