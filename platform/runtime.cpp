#include "platform/runtime.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/active_loops.h"
#include "platform/log.h"
#include "platform/memory_trim.h"
#include "platform/stats.h"

namespace platform {

asio::io_context& Io() {
  // Never destroyed: tasks, timers and caches refer to it until the process is gone, and the
  // process may end while loop threads still run.
  static auto* io = new asio::io_context;
  return *io;
}

namespace {

// The loops beside Io(), one per further core, made when RunBlocking starts. A loop is one
// io_context run by one thread: a connection's handlers then stay on one thread, with no
// wake-ups of other threads between its steps (a shared loop run by several threads cost
// about 30 futex and 10 epoll calls more per relayed connection).
std::vector<asio::io_context*> extra_loops;
std::atomic<unsigned> running_loops{1};
std::atomic<unsigned> next_loop{0};
// Set while RunBlocking runs Io() on one thread of its own.
std::atomic<bool> single_threaded{false};

// The CPU clock of a thread, for the share of the time it is busy.
clockid_t CpuClock(std::thread& thread) {
  clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
  pthread_getcpuclockid(thread.native_handle(), &clock);
  return clock;
}

// Once per process; the loops and their threads live until the process ends (tasks may still
// use them while it does). Gives the CPU clocks of their threads, loop 1's first.
std::vector<clockid_t> StartExtraLoops() {
  static std::once_flag once;
  std::vector<clockid_t> clocks;
  std::call_once(once, [&clocks] {
    for (unsigned i = 1; i < LoopThreads(); ++i) {
      auto* loop = new asio::io_context(1);
      extra_loops.push_back(loop);
      std::thread thread([loop] {
        auto guard = asio::make_work_guard(*loop);
        loop->run();
      });
      clocks.push_back(CpuClock(thread));
      thread.detach();
    }
    running_loops.store(unsigned(extra_loops.size()) + 1, std::memory_order_release);
  });
  return clocks;
}

}  // namespace

unsigned ServingLoops() { return running_loops.load(std::memory_order_acquire); }

asio::io_context& Loop(unsigned i) { return i == 0 ? Io() : *extra_loops[i - 1]; }

asio::any_io_executor ConnectionExecutor(unsigned i) {
  // A loop run by one thread is a strand already: its own executor saves a hand-over per step.
  // Tests may run Io() on several threads; they get a real strand.
  if (single_threaded.load(std::memory_order_acquire)) return Loop(i).get_executor();
  return asio::make_strand(Loop(i));
}

asio::any_io_executor NewStrand() {
  unsigned n = ActiveLoops();
  return ConnectionExecutor(n == 1 ? 0 : next_loop.fetch_add(1, std::memory_order_relaxed) % n);
}

void Spawn(asio::any_io_executor ex, Task<void> task) {
  Stats().tasks.fetch_add(1, std::memory_order_relaxed);
  asio::co_spawn(ex, std::move(task), [](std::exception_ptr e) {
    Stats().tasks.fetch_sub(1, std::memory_order_relaxed);
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      Log(ex.what());
    } catch (...) {
      Log("unknown exception in a task");
    }
  });
}

unsigned LoopThreads() {
#ifdef VEXIL_LOOP_THREADS
  return VEXIL_LOOP_THREADS;
#else
  // The cores this process may run on (taskset, a container's cpuset), not all the machine
  // has: more loops than cores only take turns on them.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return std::max(1, CPU_COUNT(&allowed));
  }
  return std::max(1u, std::thread::hardware_concurrency());
#endif
}

std::error_code RunBlocking(Task<std::error_code> main_task) {
  auto& io = Io();
  std::promise<std::error_code> result;
  auto done = result.get_future();
  asio::co_spawn(io, std::move(main_task), [&result](std::exception_ptr e, std::error_code ec) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::system_error& se) {
        ec = se.code();
      } catch (const std::exception& ex) {
        Log(ex.what());
        ec = std::make_error_code(std::errc::state_not_recoverable);
      }
    }
    result.set_value(ec);
  });
  std::vector<clockid_t> clocks = StartExtraLoops();
  auto guard = asio::make_work_guard(io);
  single_threaded.store(true, std::memory_order_release);
  StartMemoryTrimmer();
  // New connections go to the loops that the load needs (platform/active_loops.h).
  BeginActiveLoops(ServingLoops());
  std::thread loop_zero([&io] { io.run(); });
  clocks.insert(clocks.begin(), CpuClock(loop_zero));
  FollowLoad(std::move(clocks));
  std::error_code ec = done.get();
  // The process ends with the mode: the other tasks are not waited for.
  loop_zero.detach();
  return ec;
}

Task<void> Sleep(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(use_tuple);
}

}  // namespace platform

namespace platform {

Task<std::error_code> FirstOf(std::vector<Task<std::error_code>> tasks,
                              std::function<void()> stopRest) {
  using Results = asio::experimental::concurrent_channel<void(std::error_code, std::error_code)>;
  struct Branch {
    asio::any_io_executor strand;
    asio::cancellation_signal stop;
  };
  auto ex = co_await asio::this_coro::executor;
  auto results = std::make_shared<Results>(ex, tasks.size());
  auto branches = std::make_shared<std::vector<Branch>>(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    Branch& branch = (*branches)[i];
    branch.strand = asio::make_strand(ex);
    Stats().tasks.fetch_add(1, std::memory_order_relaxed);
    auto done = [results, branches](std::exception_ptr e, std::error_code ec) {
      Stats().tasks.fetch_sub(1, std::memory_order_relaxed);
      if (e) ec = std::make_error_code(std::errc::state_not_recoverable);
      results->try_send(std::error_code{}, ec);
    };
    if (stopRest) {
      asio::co_spawn(branch.strand, std::move(tasks[i]), std::move(done));
    } else {
      asio::co_spawn(branch.strand, std::move(tasks[i]),
                     asio::bind_cancellation_slot(branch.stop.slot(), std::move(done)));
    }
  }
  // Waiting here may itself be cancelled (a FirstOf inside a FirstOf); the branches are
  // stopped either way.
  auto [channel_ec, first] = co_await results->async_receive(use_tuple);
  if (stopRest) {
    stopRest();
  } else {
    for (Branch& branch : *branches) {
      // A cancellation signal belongs to the executor of the task it is bound to.
      asio::dispatch(branch.strand, [branches, &branch] {
        branch.stop.emit(asio::cancellation_type::terminal);
      });
    }
  }
  co_return channel_ec ? channel_ec : first;
}

}  // namespace platform
