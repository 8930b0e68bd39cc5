#pragma once
// Work over many tunnels, a few at a time, on the running io_context (single-threaded).
#include <functional>
#include <memory>
#include <vector>

#include "bench/load_common.h"

namespace load {

using Step = std::function<Task<bool>(std::size_t)>;

// Runs step(i) for every i below `count`, in order, `workers` steps at once, and returns when
// all have ended. A step that returns false lets the started ones end but starts no more.
Task<void> ForEach(std::size_t count, std::size_t workers, const Step& step);

// Opens every socket of `tunnels` as a SOCKS5 tunnel through `proxy` to the target, 16 at a
// time; each sends `command` and waits for the target's greeting, so it works end to end.
// The first failure stops the opening; it is returned with the index of its tunnel
// (`failed_at`). Past `limit` every tunnel is closed, which fails the ones still opening.
struct OpenResult {
  std::size_t opened = 0;
  std::size_t failed_at = 0;
  std::error_code error;
};
Task<OpenResult> OpenTunnels(std::vector<std::unique_ptr<tcp::socket>>& tunnels,
                             tcp::endpoint proxy, tcp::endpoint target, Command command,
                             Clock::duration limit);

// Closes every socket (a step waiting on one fails at once).
void CloseAll(std::vector<std::unique_ptr<tcp::socket>>& sockets);

}  // namespace load
