#include "platform/record_slab.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace platform {
namespace {

// Chunks are mapped apart from the heap: a few hundred records each.
constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace

RecordSlab::RecordSlab(std::size_t size) {
  constexpr std::size_t align = alignof(std::max_align_t);
  size_ = (std::max(size, sizeof(FreeRecord)) + align - 1) / align * align;
}

RecordSlab::~RecordSlab() {
  for (void* chunk : chunks_) ::munmap(chunk, kChunkBytes);
}

void* RecordSlab::Take() {
  std::lock_guard lock(mutex_);
  if (free_ != nullptr) {
    FreeRecord* record = free_;
    free_ = record->next;
    return record;
  }
  if (static_cast<std::size_t>(fresh_end_ - fresh_) < size_) {
    void* chunk = ::mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
    if (chunk == MAP_FAILED) throw std::bad_alloc();
    chunks_.push_back(chunk);
    fresh_ = static_cast<std::byte*>(chunk);
    fresh_end_ = fresh_ + kChunkBytes;
  }
  void* record = fresh_;
  fresh_ += size_;
  return record;
}

void RecordSlab::Give(void* record) {
  std::lock_guard lock(mutex_);
  free_ = new (record) FreeRecord{free_};
}

}  // namespace platform
