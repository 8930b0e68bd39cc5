/*
 * Checks that the bytes taken out of a BufferedReader equal those its MemoryConn holds, for pieces
 * smaller and larger than a pooled buffer. Each step asks Fill for a minimum, copies from data()
 * and then calls Consume, so the next Fill starts at the following byte; an error from Fill ends
 * the loops.
 */
#include "platform/buffered_reader.h"

#include <gtest/gtest.h>

#include "tests/support/memory_conn.h"
#include "tests/support/run_task.h"

namespace platform {
namespace {

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  // 7 is odd, so the bytes repeat only after 256 and a smaller shift or loss shows up in the
  // comparison.
  for (std::size_t i = 0; i < n; ++i) s[i] = char(i * 7);
  return s;
}

TEST(BufferedReader, SmallMessagesOfABulkStreamTakeFewReads) {
  std::string input = Pattern(100 * 1024), got;
  testsupport::MemoryConn conn(input);
  testsupport::RunTask([&]() -> Task<void> {
    BufferedReader reader(conn);
    // 102400 bytes make exactly 1024 messages, so no partial message is left at the end.
    while (!co_await reader.Fill(100)) {
      got.append(reinterpret_cast<const char*>(reader.data()), 100);
      reader.Consume(100);
    }
  }());
  EXPECT_EQ(got, input);
  EXPECT_LE(conn.ReadCalls(), 8);  // a pooled buffer's worth at a time
}

TEST(BufferedReader, MessagesLargerThanAPooledBufferAndReleaseKeepEveryByte) {
  std::string input = Pattern(3 * PooledBuffer::size()), got;
  testsupport::MemoryConn conn(input);
  conn.SetMaxRead(1000);
  testsupport::RunTask([&]() -> Task<void> {
    BufferedReader reader(conn);
    for (std::size_t piece : {std::size_t(10), PooledBuffer::size() + 5000, std::size_t(7)}) {
      EXPECT_FALSE(co_await reader.Fill(piece));
      got.append(reinterpret_cast<const char*>(reader.data()), piece);
      reader.Consume(piece);
      reader.Release();  // keeps bytes read past the piece
    }
    while (!co_await reader.Fill(1)) {
      got.append(reinterpret_cast<const char*>(reader.data()), reader.size());
      reader.Consume(reader.size());
      reader.Release();
    }
  }());
  EXPECT_EQ(got, input);
}

}  // namespace
}  // namespace platform
