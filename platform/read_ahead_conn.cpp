/*
 * Reads are served from ahead_ between begin_ and end_; the inner connection is asked only when
 * the two meet.
 */
#include "platform/read_ahead_conn.h"

#include <algorithm>
#include <cstring>

namespace platform {

Task<IoResult> ReadAheadConn::ReadSome(asio::mutable_buffer buffer) {
  if (begin_ == end_) {
    ahead_.reset();
    if (buffer.size() >= kAhead) co_return co_await inner_.ReadSome(buffer);
    ahead_ = std::make_unique_for_overwrite<std::uint8_t[]>(kAhead);
    begin_ = end_ = 0;
    IoResult r = co_await inner_.ReadSome(asio::buffer(ahead_.get(), kAhead));
    end_ = r.n;
    if (r.n == 0) co_return IoResult{r.ec, 0};
  }
  std::size_t n = std::min(buffer.size(), end_ - begin_);
  std::memcpy(buffer.data(), ahead_.get() + begin_, n);
  begin_ += n;
  co_return IoResult{{}, n};
}

Task<std::error_code> ReadAheadConn::WaitReadable() {
  // Bytes already buffered no longer show on the connection: waiting there could stall with data
  // at hand.
  if (begin_ != end_) co_return std::error_code{};
  co_return co_await inner_.WaitReadable();
}

}  // namespace platform
