// CipherConn: AES-256-CFB128 over a connection, both directions from one key and IV, in pieces
// of any size; and the keys of the two variants.
#include "vexil/cipher/cipher_conn.h"

#include <gtest/gtest.h>

#include "platform/buffer_pool.h"
#include "tests/support/hex.h"
#include "tests/support/memory_conn.h"
#include "tests/support/run_task.h"
#include "vexil/cipher/cipher_keys.h"
#include "vexil/errors.h"

namespace vexil {
namespace {

using testsupport::BytesOf;
using testsupport::FromHex;
using testsupport::MemoryConn;
using testsupport::RunTask;
using Bytes = std::vector<std::uint8_t>;

// NIST SP 800-38A, CFB128-AES256, four blocks.
const std::string kKey =
    FromHex("603deb1015ca71be2b73aef0857d7781 1f352c073b6108d72d9810a30914dff4");
const std::string kIV = FromHex("000102030405060708090a0b0c0d0e0f");
const std::string kPlain = FromHex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
// Byte n here is the ciphertext of byte n of kPlain and depends on nothing after it, so equal
// prefixes of the two belong together. Tests below use this to cut both at 10 or 20 bytes, inside
// a block.
const std::string kCipher = FromHex(
    "dc7e84bfda79164b7ecd8486985d3860 39ffed143b28b1c832113c6331e5407b"
    "df10132415e54b92a13ed0a8267ae2f9 75a385741ab9cef82031623d55b1e471");

// The CipherConn goes on using `c`, so the MemoryConn has to outlive it; callers declare it first.
std::unique_ptr<CipherConn> Wrap(MemoryConn& c, std::string_view key = kKey,
                                 std::string_view iv = kIV) {
  std::unique_ptr<CipherConn> cc;
  EXPECT_FALSE(CipherConn::NewCipherConn(c, BytesOf(key), BytesOf(iv), cc));
  return cc;
}

// Writes the pieces one call each; returns the bytes on the wire.
std::string WriteAll(const std::vector<std::string>& pieces, std::string_view key = kKey) {
  MemoryConn wire;
  auto cc = Wrap(wire, key);
  for (const auto& p : pieces) {
    auto r = RunTask(cc->Write(asio::buffer(p.data(), p.size())));
    EXPECT_FALSE(r.ec);
    EXPECT_EQ(r.n, p.size());
  }
  EXPECT_EQ(wire.Writes().size(), pieces.size());  // one write per call
  return wire.Written();
}

// Reads everything from input arriving in `segments`, one read per segment.
std::string ReadAll(const std::vector<std::string>& segments) {
  MemoryConn wire;
  for (const auto& s : segments) wire.AddInput(s);
  auto cc = Wrap(wire);
  std::string out;
  for (;;) {
    // Holds the longest segment used, 64 bytes, so one read can take a whole segment. What was
    // read is appended before the error check, so bytes that come together with an error are not
    // lost.
    char buffer[64];
    auto r = RunTask(cc->ReadSome(asio::buffer(buffer)));
    out.append(buffer, r.n);
    if (r.ec) {
      EXPECT_EQ(r.ec, asio::error::eof);
      return out;
    }
  }
}

// The text cut into pieces of the given sizes.
std::vector<std::string> Cut(const std::string& text, const std::vector<std::size_t>& sizes) {
  // The sizes have to add up to the length of `text`: if they fall short the tail is dropped
  // without notice, and a piece starting beyond the end makes substr throw.
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (std::size_t n : sizes) pieces.push_back(text.substr(at, n)), at += n;
  return pieces;
}

TEST(CipherConn, KnownVectorsInAnySplitOfWritesOrReads) {
  // Each split adds up to 64, and most cut inside a 16-byte block. In {15, 2, 47} the second piece
  // is the last byte of the first block and the first byte of the second, so the position within a
  // block has to survive from call to call.
  const std::vector<std::vector<std::size_t>> splits = {{64},        {1, 63},      {16, 16, 16, 16},
                                                        {5, 20, 39}, {25, 39},     {15, 2, 47},
                                                        {3, 3, 58},  {1, 1, 1, 61}};
  for (const auto& split : splits) {
    EXPECT_EQ(WriteAll(Cut(kPlain, split)), kCipher) << "writes of " << split[0] << "...";
    EXPECT_EQ(ReadAll(Cut(kCipher, split)), kPlain) << "reads of " << split[0] << "...";
  }
}

TEST(CipherConn, IVMustBeSixteenBytes) {
  MemoryConn c;
  for (std::size_t n : {0u, 15u, 17u, 32u}) {
    std::unique_ptr<CipherConn> cc;
    std::error_code ec = CipherConn::NewCipherConn(c, BytesOf(kKey), Bytes(n, 1), cc);
    EXPECT_EQ(ec, Errc::kInvalidIVLength) << n;
    EXPECT_EQ(ec.message(), "Invalid IV length");
    EXPECT_FALSE(cc);
  }
  // The length is checked before the connection is touched: a refused IV leaves it with nothing
  // read or written.
  EXPECT_TRUE(c.Writes().empty());
  EXPECT_EQ(c.ReadCalls(), 0);
}

TEST(CipherConn, KeysAreBroughtToThirtyTwoBytes) {
  const std::string five = "\x01\x02\x03\x04\x05";
  struct Case {
    // `same_as` is the 32-byte key that `key` must act as: a short key is filled up with zeros,
    // and a long one loses its tail, here the 8 bytes added to kKey. IV and text are the same in
    // both runs, so equal ciphertext stands for equal keys.
    std::string key, same_as;
  } cases[] = {
      {five, five + std::string(27, '\0')},
      {kKey + "12345678", kKey},
      // Sixteen bytes are AES-256 with zeros too, not AES-128.
      {kKey.substr(0, 16), kKey.substr(0, 16) + std::string(16, '\0')},
      {"", std::string(32, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteAll({kPlain}, c.key), WriteAll({kPlain}, c.same_as)) << c.key.size();
  }
}

TEST(CipherConn, TwoEndsWithOneKeyAndIVReadEachOther) {
  MemoryConn a, b;
  auto left = Wrap(a), right = Wrap(b);
  const std::string to_right = "from the left end, longer than a block", to_left = "and back";
  RunTask(left->Write(asio::buffer(to_right.data(), to_right.size())));
  RunTask(right->Write(asio::buffer(to_left.data(), to_left.size())));
  // Each end's output becomes the other's input. Both ends have already written, yet both reads
  // must decrypt from the IV, so writing may not move the reading direction.
  b.AddInput(a.Written());
  a.AddInput(b.Written());
  std::string got_right(to_right.size(), '\0'), got_left(to_left.size(), '\0');
  EXPECT_FALSE(RunTask(right->ReadFull(asio::buffer(got_right))).ec);
  EXPECT_FALSE(RunTask(left->ReadFull(asio::buffer(got_left))).ec);
  EXPECT_EQ(got_right, to_right);
  EXPECT_EQ(got_left, to_left);
}

TEST(CipherConn, WriteAfterSendsTheClearPrefixAndTheStreamInOneWrite) {
  MemoryConn wire;
  auto cc = Wrap(wire);
  // The prefix neither goes through the cipher nor advances it: the first write is 16 clear bytes
  // and 20 encrypted ones, 36 in all. The next Write goes on at byte 20, 4 bytes into the second
  // block.
  auto r = RunTask(cc->WriteAfter(BytesOf(kIV), BytesOf(kPlain.substr(0, 20))));
  EXPECT_FALSE(r.ec);
  RunTask(cc->Write(asio::buffer(kPlain.data() + 20, kPlain.size() - 20)));
  ASSERT_EQ(wire.Writes().size(), 2u);
  EXPECT_EQ(wire.Writes()[0], kIV + kCipher.substr(0, 20));
  EXPECT_EQ(wire.Written(), kIV + kCipher);
}

TEST(CipherConn, PassesCloseAndErrorsThrough) {
  MemoryConn wire(kCipher.substr(0, 10));
  wire.FailWrite(1, asio::error::broken_pipe);
  auto cc = Wrap(wire);
  EXPECT_EQ(RunTask(cc->Write(asio::buffer(kPlain))).ec, asio::error::broken_pipe);
  char buffer[32];
  // The failed write does not disturb reading, which has its own cipher state. 32 bytes are asked
  // for and 10 arrive: ReadFull reports eof with n = 10, and those 10 bytes are already decrypted.
  auto r = RunTask(cc->ReadFull(asio::buffer(buffer)));
  EXPECT_EQ(r.ec, asio::error::eof);
  EXPECT_EQ(std::string(buffer, r.n), kPlain.substr(0, 10));
  cc->CloseWrite();
  EXPECT_TRUE(wire.WriteClosed());
  cc->Close();
  EXPECT_TRUE(wire.Closed());
}

// Passes everything on to a MemoryConn and notes, at each write, how many pooled buffers this
// thread has out.
class PoolWatchingConn final : public platform::Conn {
 public:
  explicit PoolWatchingConn(MemoryConn& inner) : inner_(inner) {}

  std::vector<std::ptrdiff_t> out_at_writes;

  asio::any_io_executor get_executor() override { return inner_.get_executor(); }
  platform::Task<platform::IoResult> ReadSome(asio::mutable_buffer buffer) override {
    return inner_.ReadSome(buffer);
  }
  platform::Task<platform::IoResult> Write(std::span<const asio::const_buffer> buffers) override {
    // Counted before the write is passed on, while the buffer being sent must still be out.
    out_at_writes.push_back(platform::PooledBuffer::OutOnThisThread());
    return inner_.Write(buffers);
  }
  using Conn::Write;
  std::error_code SetDeadline(platform::Clock::time_point when) override {
    return inner_.SetDeadline(when);
  }
  std::error_code SetKeepAlive(int seconds) override { return inner_.SetKeepAlive(seconds); }
  platform::tcp::endpoint LocalAddr() const override { return inner_.LocalAddr(); }
  platform::tcp::endpoint RemoteAddr() const override { return inner_.RemoteAddr(); }
  void Close() override { inner_.Close(); }
  void CloseWrite() override { inner_.CloseWrite(); }

 private:
  MemoryConn& inner_;
};

// The encryption buffer is borrowed from the pool for one write and given back once written,
// so an idle connection holds none however much it wrote; a write larger than a pooled buffer
// gets one of its own. Either way the bytes on the wire are the cipher stream.
TEST(CipherConn, HoldsNoBufferBetweenWrites) {
  const std::size_t pooled = platform::PooledBuffer::size();
  // Counts are compared with this starting value, so buffers already out on this thread do not
  // disturb the test.
  const std::ptrdiff_t before = platform::PooledBuffer::OutOnThisThread();
  // The sizes stand around the pool limit. At pooled - 16 the IV and the data fill a buffer
  // exactly; at pooled only the second write, which has no IV, still fits; at pooled + 1 neither
  // does.
  for (std::size_t size : {std::size_t{1}, std::size_t{4096}, pooled - kIV.size(), pooled,
                           pooled + 1, 3 * pooled}) {
    std::string plain(size, '\0');
    // i * 7 alone repeats every 256 bytes as a char. Adding i >> 8 shifts each run, so byte 256 is
    // 1 where byte 0 is 0, and a run out of place shows.
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 7 + (i >> 8));
    MemoryConn wire;
    PoolWatchingConn watched(wire);
    std::unique_ptr<CipherConn> cc;
    ASSERT_FALSE(CipherConn::NewCipherConn(watched, BytesOf(kKey), BytesOf(kIV), cc));
    auto first = RunTask(cc->WriteAfter(BytesOf(kIV), BytesOf(plain)));
    auto second = RunTask(cc->Write(asio::buffer(plain)));
    EXPECT_FALSE(first.ec || second.ec) << size;
    EXPECT_EQ(platform::PooledBuffer::OutOnThisThread(), before) << size;
    // The clear prefix counts toward the limit, since it goes out in the same write as the
    // ciphertext.
    const std::ptrdiff_t borrowed_first = size + kIV.size() <= pooled ? 1 : 0;
    const std::ptrdiff_t borrowed_second = size <= pooled ? 1 : 0;
    EXPECT_EQ(watched.out_at_writes, (std::vector<std::ptrdiff_t>{before + borrowed_first,
                                                                  before + borrowed_second}))
        << size;

    ASSERT_EQ(wire.Written().substr(0, kIV.size()), kIV) << size;
    // The clear IV is cut off because the reader is given it by Wrap. Both writes are one cipher
    // stream, so a single reader must get the text twice in a row; that fails if the second write
    // starts from the IV again.
    MemoryConn reader(wire.Written().substr(kIV.size()));
    auto decrypting = Wrap(reader);
    std::string got(2 * size, '\0');
    EXPECT_FALSE(RunTask(decrypting->ReadFull(asio::buffer(got))).ec) << size;
    EXPECT_TRUE(got == plain + plain) << size;
  }
}

TEST(CipherKeys, StreamAndShadowsocksDerivations) {
  struct Case {
    const char* password;
    const char* stream_key;  // the MD5 text, as bytes
    const char* ss_key;      // MD5(p) then MD5(MD5(p) p)
  } cases[] = {
      {"password", "5f933566e6a228758725650790720349",
       "5f933566e6a228758725650790720349 2b95990a9151374abd8ff8c5a7a0fe08"},
      {"", "d41d8cd98f00b204e9800998ecf8427e",
       "d41d8cd98f00b204e9800998ecf8427e 59adb24ef3cdbe0297f05b395827453f"},
  };
  for (const auto& c : cases) {
    Key stream{}, ss{};
    ASSERT_FALSE(MakeStreamKey(c.password, stream));
    ASSERT_FALSE(MakeSSKey(c.password, ss));
    // The stream key is the 32 hex digits themselves, compared as text: for "password" it begins
    // with the characters 5 and f, bytes 35 66. The other key is two raw 16-byte digests, hence
    // FromHex, and begins with the bytes 5f 4d. Both fill 32 bytes.
    EXPECT_EQ(std::string(stream.begin(), stream.end()), c.stream_key) << c.password;
    EXPECT_EQ(std::string(ss.begin(), ss.end()), FromHex(c.ss_key)) << c.password;
  }
}

}  // namespace
}  // namespace vexil
