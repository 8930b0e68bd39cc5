#include "platform/buffered_reader.h"

#include <gtest/gtest.h>

#include "platform/growing_buffer.h"
#include "tests/support/memory_conn.h"
#include "tests/support/run_task.h"

namespace platform {
namespace {

// Reads 100 KiB in 100-byte messages and returns how many reads the connection saw.
int ReadsFor(std::size_t capacity, std::size_t max_capacity, std::string& got) {
  std::string input(100 * 1024, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = char(i * 7);
  testsupport::MemoryConn conn(input);
  testsupport::RunTask([&]() -> Task<void> {
    BufferedReader reader(conn, capacity, max_capacity);
    while (!co_await reader.Fill(100)) {
      got.append(reinterpret_cast<const char*>(reader.data()), 100);
      reader.Consume(100);
    }
  }());
  EXPECT_EQ(got, input);
  return conn.ReadCalls();
}

TEST(BufferedReader, BulkStreamGrowsTheBufferUpToItsMaximum) {
  std::string fixed, growing;
  int fixed_reads = ReadsFor(1024, 0, fixed);
  int growing_reads = ReadsFor(1024, 32 * 1024, growing);
  EXPECT_GE(fixed_reads, 100);       // 1 KiB at a time
  EXPECT_LE(growing_reads, 12);      // 1, 2, 4, 8, 16, then 32 KiB at a time
}

TEST(GrowingBuffer, DoublesOnlyWhileReadsComeBackFull) {
  GrowingBuffer buffer(4, 16);
  EXPECT_EQ(buffer.Space().size(), 4u);
  buffer.Got(3);
  EXPECT_EQ(buffer.Space().size(), 4u);
  buffer.Got(4);
  EXPECT_EQ(buffer.Space().size(), 8u);
  buffer.Got(8);
  EXPECT_EQ(buffer.Space().size(), 16u);
  buffer.Got(16);
  EXPECT_EQ(buffer.Space().size(), 16u);  // the maximum
}

}  // namespace
}  // namespace platform
