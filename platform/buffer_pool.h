#pragma once
// Read and sealing buffers lent for one step of a relay and given back right after, so that an
// idle connection holds none. Each loop thread keeps a few free ones; a buffer goes back to the
// free list of whichever thread lets go of it.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Large enough for a relay read of 32 KiB and the frames sealed from it.
inline constexpr std::size_t kPooledBufferSize = 40 * 1024;

class PooledBuffer {
 public:
  PooledBuffer() = default;
  PooledBuffer(PooledBuffer&& other) noexcept : data_(std::move(other.data_)) {}
  PooledBuffer& operator=(PooledBuffer&& other) noexcept {
    Release();
    data_ = std::move(other.data_);
    return *this;
  }
  ~PooledBuffer() { Release(); }

  // A buffer of kPooledBufferSize bytes.
  static PooledBuffer Borrow();

  std::uint8_t* data() const { return data_.get(); }
  static constexpr std::size_t size() { return kPooledBufferSize; }
  explicit operator bool() const { return data_ != nullptr; }
  // Gives the buffer back now.
  void Release();

  // Buffers borrowed on the calling thread less those given back on it: for a thread that
  // gives back what it borrows, the count it holds (tests see what an idle connection keeps).
  static std::ptrdiff_t OutOnThisThread();

 private:
  std::unique_ptr<std::uint8_t[]> data_;
};

}  // namespace platform
