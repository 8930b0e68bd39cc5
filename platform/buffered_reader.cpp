/*
 * Keeps unread bytes as the range from begin_ to end_ inside one block, pooled or separately
 * allocated. Fill makes room first, then reads until the range is long enough, and Release drops
 * the block only when the range is empty.
 */
#include "platform/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace platform {

void BufferedReader::Release() {
  if (size() != 0) return;
  pooled_.Release();
  large_.reset();
  base_ = nullptr;
  capacity_ = begin_ = end_ = 0;
}

void BufferedReader::MakeRoom(std::size_t n) {
  if (!base_ && n <= PooledBuffer::size()) {
    pooled_ = PooledBuffer::Borrow();
    base_ = pooled_.data();
    capacity_ = PooledBuffer::size();
  }
  // Room is measured from begin_: with capacity 40960, begin_ 40000 and n 2000, the held bytes
  // slide to the front without a new allocation.
  if (begin_ + n <= capacity_) return;
  std::size_t held = size();
  if (n > capacity_) {
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    if (held) std::memcpy(bigger.get(), data(), held);
    large_ = std::move(bigger);
    pooled_.Release();
    base_ = large_.get();
    capacity_ = n;
  } else {
    std::memmove(base_, data(), held);
  }
  begin_ = 0;
  end_ = held;
}

Task<std::error_code> BufferedReader::Fill(std::size_t n) {
  if (size() >= n) co_return std::error_code{};
  if (begin_ == end_) begin_ = end_ = 0;
  MakeRoom(n);
  while (size() < n) {
    IoResult r = co_await conn_.ReadSome(asio::buffer(base_ + end_, capacity_ - end_));
    end_ += r.n;
    if (r.ec) co_return r.ec;
    if (r.n == 0) co_return asio::error::eof;
  }
  co_return std::error_code{};
}

}  // namespace platform
