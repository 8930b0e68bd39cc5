// The native stream on a connection: frames written by FrameWriter read back by FrameReader,
// the time check of frame 1 with the wait injected, and frames read in batches.
#include "vexil/native/frame_io.h"

#include <gtest/gtest.h>

#include "tests/support/hex.h"
#include "tests/support/memory_conn.h"
#include "tests/support/run_task.h"
#include "vexil/errors.h"

namespace vexil {
namespace {

using testsupport::MemoryConn;
using testsupport::RunTask;
using Bytes = std::vector<std::uint8_t>;

// One sender's key and salt, made fresh for each instance from the password "pw", which ReadHello
// also uses to derive the key again.
struct Direction {
  Key key{};
  Salt salt{};
  Direction() { EXPECT_FALSE(PrepareKey("pw", key, salt)); }
};

// The wire bytes of a direction: salt, then one frame per piece (frame 1 carries `stamp`).
std::string Wire(const Direction& d, std::optional<std::int64_t> stamp,
                 const std::vector<Bytes>& pieces) {
  FrameSealer sealer(d.key);
  // All frames share this one nonce, so the order of the seal calls is the order in which a reader
  // must open them.
  Nonce nonce = NonceFromSalt(d.salt);
  std::string wire(d.salt.begin(), d.salt.end());
  auto seal = [&](const Bytes& payload) {
    Bytes out(payload.size() + kFrameOverhead);
    EXPECT_FALSE(sealer.Seal(nonce, payload, out.data()));
    wire.append(out.begin(), out.end());
  };
  // The stamp gets a frame to itself and pushes the pieces to frame 2 onwards. Without a stamp the
  // first piece is frame 1.
  if (stamp) {
    std::string t = TimeField(*stamp);
    seal(Bytes(t.begin(), t.end()));
  }
  for (const auto& p : pieces) seal(p);
  return wire;
}

// Reads the salt and one frame 1 with its time check; returns the error.
std::error_code ReadHello(MemoryConn& conn, std::string& data) {
  // The lambda is called at once, and its closure lives until the end of this full expression. The
  // captured references therefore stay valid while RunTask runs the coroutine.
  return RunTask([&]() -> platform::Task<std::error_code> {
    FrameReader reader(conn);
    Salt salt;
    if (auto ec = co_await reader.ReadSalt(salt)) co_return ec;
    Key key;
    // EXPECT, not ASSERT, because ASSERT contains a plain return, which a coroutine does not
    // allow.
    EXPECT_FALSE(GetKey("pw", salt, key));
    reader.Start(key, salt);
    std::span<std::uint8_t> payload;
    auto ec = co_await reader.ReadFrom(payload, /*hasTime=*/true);
    // Copied into a string while the reader that supplied the span still exists.
    data = testsupport::StringOf(payload);
    co_return ec;
  }());
}

// Replaces the process-wide wait for the length of a test. Without it each refused stamp could
// hold the test up for minutes, as the default goes up to 599 seconds.
struct NoWait : ::testing::Test {
  NoWait() { SetExpiredWaitForTesting([] { return std::chrono::seconds(0); }); }
  ~NoWait() override { SetExpiredWaitForTesting({}); }
};

TEST_F(NoWait, TimeStampAgeDecidesAfterTheInjectedWait) {
  struct Case {
    std::int64_t age;
    bool accepted;
  };
  for (Case c : {Case{0, true}, Case{90, true}, Case{91, false}, Case{100, false},
                 Case{-3600, true} /* in the future */}) {
    Direction d;
    MemoryConn conn(Wire(d, UnixNow() - c.age, {}));
    std::string data;
    std::error_code ec = ReadHello(conn, data);
    if (c.accepted) {
      EXPECT_FALSE(ec) << "age " << c.age << ": " << ec.message();
    } else {
      EXPECT_EQ(ec, make_error_code(Errc::kExpiredRequest)) << "age " << c.age;
    }
  }
}

TEST(FrameReader, FramePayloadShorterThanTheTimeFieldIsAnError) {
  Direction d;
  // With no stamp the three bytes become frame 1, seven short of a ten-byte time field. The frame
  // itself opens, so the error comes from its length.
  MemoryConn conn(Wire(d, std::nullopt, {Bytes{'1', '2', '3'}}));
  std::string data;
  EXPECT_TRUE(ReadHello(conn, data));
}

TEST(FrameReader, ReadsFramesSplitAcrossReadsAndBatchesThoseAlreadyThere) {
  Direction d;
  std::vector<Bytes> pieces{Bytes(2048, 'a'), Bytes(1, 'b'), Bytes(5000, 'c'), Bytes(17, 'd')};
  // 0 sets no limit. Reads of 1 and 7 bytes split even the 18-byte sealed header, and 2100 is
  // slightly more than the 2082 bytes of the first frame.
  for (std::size_t max_read : {0u, 1u, 7u, 2100u}) {
    MemoryConn conn(Wire(d, std::nullopt, pieces));
    conn.SetMaxRead(max_read);
    std::string all;
    std::size_t batches = 0;
    RunTask([&]() -> platform::Task<void> {
      FrameReader reader(conn);
      Salt salt;
      EXPECT_FALSE(co_await reader.ReadSalt(salt));
      reader.Start(d.key, salt);
      std::vector<asio::const_buffer> data;
      // Ends on the first error, which here is the end of the input. The comparison below then
      // shows that no frame was lost before it.
      while (!co_await reader.ReadFrames(data)) {
        ++batches;
        for (auto b : data) all.append(static_cast<const char*>(b.data()), b.size());
      }
    }());
    std::string expected;
    for (const auto& p : pieces) expected.append(p.begin(), p.end());
    EXPECT_EQ(all, expected) << "max read " << max_read;
    if (max_read == 0) {
      EXPECT_LT(batches, pieces.size());  // one read brought several frames
    }
  }
}

TEST(FrameReader, DamagedFrameAfterGoodOnesDeliversTheGoodOnesFirst) {
  Direction d;
  std::string wire = Wire(d, std::nullopt, {Bytes{'o', 'k'}, Bytes{'n', 'o'}});
  // The wire has 12 + 36 + 36 = 84 bytes, and the second frame's sealed header covers 48 to 65.
  // The byte changed is 64, so the first frame is untouched.
  wire[wire.size() - 20] ^= 1;  // inside the second frame's sealed header
  MemoryConn conn(wire);
  RunTask([&]() -> platform::Task<void> {
    FrameReader reader(conn);
    Salt salt;
    EXPECT_FALSE(co_await reader.ReadSalt(salt));
    reader.Start(d.key, salt);
    std::vector<asio::const_buffer> data;
    EXPECT_FALSE(co_await reader.ReadFrames(data));
    EXPECT_EQ(data.size(), 1u);
    if (!data.empty()) {
      EXPECT_EQ(std::string(static_cast<const char*>(data[0].data()), data[0].size()), "ok");
    }
    // The failure held back by the first call is reported now.
    EXPECT_TRUE(co_await reader.ReadFrames(data));
  }());
}

TEST(FrameWriter, SplitsDataIntoFramesOfAtMost2048BytesInOneWrite) {
  Direction d;
  // 5000 = 2048 + 2048 + 904, so three frames are expected, all in a single write.
  Bytes data(5000, 'x');
  MemoryConn conn;
  RunTask([&]() -> platform::Task<void> {
    FrameWriter writer(d.key, d.salt);
    auto r = co_await writer.WriteFrames(conn, data);
    EXPECT_FALSE(r.ec);
  }());
  ASSERT_EQ(conn.Writes().size(), 1u);
  // The same bytes as one frame per 2048-byte piece.
  EXPECT_EQ(std::string(d.salt.begin(), d.salt.end()) + conn.Writes().front(),
            Wire(d, std::nullopt, {Bytes(2048, 'x'), Bytes(2048, 'x'), Bytes(904, 'x')}));
}

TEST(FrameWriter, FirstFrameCarriesTheTimeStamp) {
  Direction d;
  MemoryConn conn;
  RunTask([&]() -> platform::Task<void> {
    FrameWriter writer(d.key, d.salt);
    Bytes block{1, 127, 0, 0, 1, 0, 80};
    EXPECT_FALSE((co_await writer.WriteTo(conn, block, true)).ec);
  }());
  // The writer does not send the salt, so it is put in front here for ReadHello to derive the key
  // from.
  MemoryConn back(std::string(d.salt.begin(), d.salt.end()) + conn.Written());
  std::string data;
  ASSERT_FALSE(ReadHello(back, data));
  EXPECT_EQ(data, std::string("\x01\x7f\x00\x00\x01\x00\x50", 7));
}

}  // namespace
}  // namespace vexil
