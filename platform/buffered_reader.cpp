#include "platform/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace platform {

BufferedReader::BufferedReader(Conn& conn, std::size_t capacity, std::size_t max_capacity)
    : conn_(conn), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)),
      capacity_(capacity), max_capacity_(std::max(capacity, max_capacity)) {}

void BufferedReader::Resize(std::size_t capacity) {
  auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  std::memcpy(bigger.get(), data(), size());
  buffer_ = std::move(bigger);
  capacity_ = capacity;
  end_ = size();
  begin_ = 0;
}

void BufferedReader::MakeRoom(std::size_t n) {
  // A stream that keeps filling the buffer gets a larger one, up to the maximum, so bulk
  // transfers take fewer system calls while idle connections keep small buffers.
  if (filled_ && capacity_ < max_capacity_) Resize(std::min(capacity_ * 2, max_capacity_));
  filled_ = false;
  if (begin_ + n <= capacity_) return;
  if (n > capacity_) {
    Resize(n);
    return;
  }
  std::size_t held = size();
  std::memmove(buffer_.get(), data(), held);
  begin_ = 0;
  end_ = held;
}

Task<std::error_code> BufferedReader::Fill(std::size_t n) {
  if (size() >= n) co_return std::error_code{};
  if (begin_ == end_) begin_ = end_ = 0;
  MakeRoom(n);
  while (size() < n) {
    std::size_t room = capacity_ - end_;
    IoResult r = co_await conn_.ReadSome(asio::buffer(buffer_.get() + end_, room));
    end_ += r.n;
    if (r.ec) co_return r.ec;
    if (r.n == 0) co_return asio::error::eof;
    filled_ = r.n == room;
  }
  co_return std::error_code{};
}

}  // namespace platform
