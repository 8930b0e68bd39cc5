/*
 * Builds the convenience operations of a connection out of the virtual ones that each kind of
 * connection supplies.
 */
#include "platform/conn.h"

namespace platform {

Task<IoResult> Conn::ReadFull(asio::mutable_buffer buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    IoResult r = co_await ReadSome(buffer + total);
    // Added before the error is checked, so bytes that arrived along with an error are still
    // reported.
    total += r.n;
    if (r.ec) co_return IoResult{r.ec, total};
  }
  co_return IoResult{{}, total};
}

Task<void> Conn::UntilPeerCloses() {
  std::array<std::uint8_t, 512> sink;
  for (;;) {
    auto r = co_await ReadSome(asio::buffer(sink));
    if (r.ec) co_return;
  }
}

Task<IoResult> Conn::Write(asio::const_buffer buffer) {
  // A named local, as the g++ 12 rule asks.
  std::array<asio::const_buffer, 1> one{buffer};
  co_return co_await Write(std::span<const asio::const_buffer>(one));
}

std::error_code Conn::SetDeadlineIn(int seconds) {
  if (seconds == 0) return SetDeadline(Clock::time_point{});
  return SetDeadline(Clock::now() + std::chrono::seconds(seconds));
}

}  // namespace platform
