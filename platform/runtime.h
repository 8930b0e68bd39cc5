#pragma once
// The process's event loops: one io_context per core, each run by one thread. Io() is the
// first; listeners, the resolver and the shared tables live there. Each connection lives on a
// strand of one of the loops, taken in turn.
#include <exception>
#include <functional>
#include <vector>

#include "platform/asio.h"

namespace platform {

asio::io_context& Io();
// A new strand: the executor of one connection and everything that touches it.
asio::any_io_executor NewStrand();

// How many loops (and threads) run: one per core this process may run on (its CPU affinity).
unsigned LoopThreads();
// How many loops serve connections now: LoopThreads() once RunBlocking runs, else only Io().
unsigned ServingLoops();
// Loop i (0 is Io()), i < ServingLoops().
asio::io_context& Loop(unsigned i);
// The executor of a new connection on loop i: the loop's own when one thread runs it, else a
// strand of it.
asio::any_io_executor ConnectionExecutor(unsigned i);

// Runs the loops until `main_task` completes, and returns its result.
std::error_code RunBlocking(Task<std::error_code> main_task);

// Starts a task that nobody waits for. An exception escaping it is logged, never propagated:
// one connection's trouble never reaches the process.
void Spawn(asio::any_io_executor ex, Task<void> task);

// Waits for the given time on the current executor.
Task<void> Sleep(Clock::duration duration);

}  // namespace platform

namespace platform {

// Runs the tasks concurrently, each on a strand of its own (of the caller's executor), and returns the first result; the
// others are then cancelled (their pending operations end with operation_aborted), and so are
// all of them when the wait itself is cancelled.
// With `stopRest`, that is called instead to stop them (closing what they wait on), and the
// tasks run without a cancellation slot.
Task<std::error_code> FirstOf(std::vector<Task<std::error_code>> tasks,
                              std::function<void()> stopRest = {});

}  // namespace platform
