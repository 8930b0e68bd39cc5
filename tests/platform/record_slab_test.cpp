// The slab of long-kept records, and that Asio's reactor takes its per-socket records from it:
// a record kept on the heap among a connection's memory keeps that memory's pages resident
// after the connection has closed.
#include "platform/record_slab.h"

#include <gtest/gtest.h>

#include <cstddef>

// Under a sanitizer (g++ says so by macro, clang by feature) its allocator keeps the count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZER_HEAP 1
#endif
#endif

#if defined(SANITIZER_HEAP)
// g++ ships no header declaring it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <asio.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// Bytes that the allocator has handed out and not had back.
long HeapInUse() {
#if defined(SANITIZER_HEAP)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long>(mallinfo2().uordblks);
#endif
}

TEST(RecordSlab, RecordsOfAnySizeAreAlignedApartAndReusedAcrossChunks) {
  for (std::size_t size : {1u, 8u, 150u, 4000u}) {
    SCOPED_TRACE(size);
    RecordSlab slab(size);
    std::vector<std::uint8_t*> records;
    for (int i = 0; i < 100; ++i) {  // more than one chunk for the larger sizes
      auto* record = static_cast<std::uint8_t*>(slab.Take());
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(record) % alignof(std::max_align_t), 0u);
      std::memset(record, i, size);
      records.push_back(record);
    }
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(records[i][0], i) << "record " << i << " was overwritten";
      ASSERT_EQ(records[i][size - 1], i) << "record " << i << " was overwritten";
    }
    slab.Give(records[7]);
    slab.Give(records[42]);
    EXPECT_EQ(slab.Take(), records[42]);
    EXPECT_EQ(slab.Take(), records[7]);
  }
}

TEST(ReactorRecords, SocketsOnceOpenLeaveNothingOnTheHeap) {
  constexpr int kSockets = 400;
  asio::io_context io;
  {
    asio::ip::tcp::socket first(io);  // the reactor and the socket service, made once
    first.open(asio::ip::tcp::v4());
  }
  long before = HeapInUse();
  {
    std::vector<asio::ip::tcp::socket> sockets;
    sockets.reserve(kSockets);
    for (int i = 0; i < kSockets; ++i) {
      sockets.emplace_back(io);
      sockets.back().open(asio::ip::tcp::v4());
    }
    ASSERT_GE(HeapInUse() - before, static_cast<long>(kSockets * sizeof(asio::ip::tcp::socket)))
        << "this allocator's use cannot be seen here";
  }
  // The reactor keeps a record for each of the 400 sockets that were open at once, for reuse.
  EXPECT_LT(HeapInUse() - before, 16 * kSockets)
      << "the reactor's per-socket records are on the heap";
}

}  // namespace
}  // namespace platform
