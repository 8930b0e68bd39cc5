#include "platform/buffered_reader.h"

#include <cstring>

namespace platform {

BufferedReader::BufferedReader(Conn& conn, std::size_t capacity)
    : conn_(conn), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)),
      capacity_(capacity) {}

void BufferedReader::MakeRoom(std::size_t n) {
  if (begin_ + n <= capacity_) return;
  std::size_t held = size();
  if (n > capacity_) {
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    std::memcpy(bigger.get(), data(), held);
    buffer_ = std::move(bigger);
    capacity_ = n;
  } else {
    std::memmove(buffer_.get(), data(), held);
  }
  begin_ = 0;
  end_ = held;
}

Task<std::error_code> BufferedReader::Fill(std::size_t n) {
  if (size() >= n) co_return std::error_code{};
  if (begin_ == end_) begin_ = end_ = 0;
  MakeRoom(n);
  while (size() < n) {
    IoResult r = co_await conn_.ReadSome(asio::buffer(buffer_.get() + end_, capacity_ - end_));
    end_ += r.n;
    if (r.ec) co_return r.ec;
    if (r.n == 0) co_return asio::error::eof;
  }
  co_return std::error_code{};
}

}  // namespace platform
