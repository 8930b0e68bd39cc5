#pragma once
// Memory for small records that come in thousands and are kept for reuse rather than freed:
// Asio's reactor keeps one record per socket ever open at once, for the life of its loop. Made
// by plain `new`, each landed between the memory of the connection that opened it, and after
// the connections closed the records kept those pages resident: the heap trim could not give
// them back (about 40 MiB per process after 9000 relayed connections). A slab keeps them
// together, on pages of their own.
#include <cstddef>
#include <mutex>
#include <vector>

namespace platform {

class RecordSlab {
 public:
  // Records of `size` bytes, aligned as anything `new` returns.
  explicit RecordSlab(std::size_t size);
  ~RecordSlab();
  RecordSlab(const RecordSlab&) = delete;
  RecordSlab& operator=(const RecordSlab&) = delete;

  // Room for one record: one given back before, or a fresh one. Never null (throws
  // std::bad_alloc as `new` does).
  void* Take();
  // Gives a record's room back for the next Take (the slab's pages stay).
  void Give(void* record);

 private:
  struct FreeRecord {
    FreeRecord* next;
  };

  std::size_t size_;
  std::mutex mutex_;
  FreeRecord* free_ = nullptr;
  std::byte* fresh_ = nullptr;  // the unused rest of the newest chunk
  std::byte* fresh_end_ = nullptr;
  std::vector<void*> chunks_;
};

}  // namespace platform
