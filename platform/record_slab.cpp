#include "platform/record_slab.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VEXIL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXIL_LEAK_CHECKED 1
#endif
#endif
#ifdef VEXIL_LEAK_CHECKED
// The leak checker scans the heap and what it is told of: the records in these chunks point
// to the operations they wait for.
extern "C" void __lsan_register_root_region(const void* begin, std::size_t size);
extern "C" void __lsan_unregister_root_region(const void* begin, std::size_t size);
#endif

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
  for (void* chunk : chunks_) {
#ifdef VEXIL_LEAK_CHECKED
    __lsan_unregister_root_region(chunk, kChunkBytes);
#endif
    ::munmap(chunk, kChunkBytes);
  }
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
#ifdef VEXIL_LEAK_CHECKED
    __lsan_register_root_region(chunk, kChunkBytes);
#endif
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
