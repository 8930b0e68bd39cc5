#pragma once
// What every fuzz target shares: the input read field by field (whatever is missing reads as
// zero, so every input means something), and a coroutine driven to its end on a private loop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/asio.h"
#include "platform/relay.h"

namespace fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  std::uint8_t Byte() { return rest_.empty() ? 0 : Take(1)[0]; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
  std::uint32_t U32() { return std::uint32_t{U16()} << 16 | U16(); }
  // Up to n bytes.
  std::span<const std::uint8_t> Take(std::size_t n) {
    auto part = rest_.first(std::min(n, rest_.size()));
    rest_ = rest_.subspan(part.size());
    return part;
  }
  std::span<const std::uint8_t> Rest() { return Take(rest_.size()); }
  std::string RestText() {
    auto r = Rest();
    return {r.begin(), r.end()};
  }
  bool Empty() const { return rest_.empty(); }

 private:
  std::span<const std::uint8_t> rest_;
};

inline std::string Text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Runs `task` until it ends. The harnesses give it in-memory connections only, so the loop runs
// dry when the task is done; a task still waiting then would be a hang, and is reported as one.
template <typename Task>
void Run(Task task) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, auto&&...) {
    if (e) std::rethrow_exception(e);
    done = true;
  });
  io.run();
  if (!done) __builtin_trap();
}

// Reads every byte of what a parser gave, so that a view reaching outside its input is seen.
inline void Touch(std::span<const std::uint8_t> bytes) {
  volatile std::uint8_t sink = 0;
  for (std::uint8_t b : bytes) sink = sink ^ b;
}

// Reads a relay source until it ends, as a relay would, touching every byte it gives.
inline platform::Task<void> Drain(platform::RelaySource& source) {
  std::vector<asio::const_buffer> data;
  while (!co_await source.Read(data)) {
    if (data.empty()) co_return;
    for (const auto& b : data) Touch({static_cast<const std::uint8_t*>(b.data()), b.size()});
  }
}

}  // namespace fuzz
