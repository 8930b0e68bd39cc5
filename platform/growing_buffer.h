#pragma once
// A read buffer that starts small and doubles, up to a maximum, while reads keep filling it:
// bulk transfers take few system calls, idle connections hold little memory.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/asio.h"

namespace platform {

class GrowingBuffer {
 public:
  GrowingBuffer(std::size_t initial, std::size_t max)
      : data_(std::make_unique_for_overwrite<std::uint8_t[]>(initial)), size_(initial),
        max_(std::max(initial, max)) {}

  // Room for the next read (larger than the last one if that read filled it).
  asio::mutable_buffer Space() {
    if (filled_ && size_ < max_) {
      size_ = std::min(size_ * 2, max_);
      data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size_);
    }
    filled_ = false;
    return {data_.get(), size_};
  }
  // Records what the last read brought.
  void Got(std::size_t n) { filled_ = n == size_; }

  std::uint8_t* data() { return data_.get(); }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
  std::size_t max_;
  bool filled_ = false;
};

}  // namespace platform
