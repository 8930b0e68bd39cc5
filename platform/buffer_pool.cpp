#include "platform/buffer_pool.h"

#include <vector>

namespace platform {
namespace {

// Enough for the relays that move data at the same moment on one thread; more are freed.
constexpr std::size_t kKeptPerThread = 8;

std::vector<std::unique_ptr<std::uint8_t[]>>& FreeList() {
  thread_local std::vector<std::unique_ptr<std::uint8_t[]>> free;
  return free;
}

thread_local std::ptrdiff_t out_on_this_thread = 0;

}  // namespace

std::ptrdiff_t PooledBuffer::OutOnThisThread() { return out_on_this_thread; }

PooledBuffer PooledBuffer::Borrow() {
  PooledBuffer b;
  ++out_on_this_thread;
  auto& free = FreeList();
  if (free.empty()) {
    b.data_ = std::make_unique_for_overwrite<std::uint8_t[]>(kPooledBufferSize);
  } else {
    b.data_ = std::move(free.back());
    free.pop_back();
  }
  return b;
}

void PooledBuffer::Release() {
  if (!data_) return;
  --out_on_this_thread;
  auto& free = FreeList();
  if (free.size() < kKeptPerThread) {
    free.push_back(std::move(data_));
  } else {
    data_.reset();
  }
}

}  // namespace platform
