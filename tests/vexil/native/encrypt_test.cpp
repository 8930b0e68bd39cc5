/*
 * Checks key derivation, nonce stepping, stream frames, the time field and UDP packets, partly
 * against bytes built apart from the code under test. A stream direction starts from a salt: the
 * key and the starting nonce both come from it, and the caller's nonce then moves two steps per
 * frame, one for the sealed length and one for the payload. Sealer and opener therefore agree only
 * while frames are opened in the order they were sealed. UDP packets carry their own salt, and
 * their plaintext starts with a time field, then an optional token, then the address. The wait for
 * expired requests is process-wide state, so the test that replaces it puts the default back.
 */
#include "vexil/native/encrypt.h"

#include <gtest/gtest.h>

#include "cryptutil/aes.h"
#include "cryptutil/errors.h"
#include "plugin/token.h"
#include "tests/cryptutil/hex.h"
#include "vexil/errors.h"

namespace vexil {
namespace {

using testutil::Bytes;
using testutil::FromHex;
using testutil::ToHex;

// Value-initialises the nonce first, so bytes left out are zero and MakeNonce({0x34, 0x12}) ends
// in zeros. std::copy checks no bounds: give no more bytes than a Nonce holds.
Nonce MakeNonce(std::initializer_list<uint8_t> bytes) {
  Nonce n{};
  std::copy(bytes.begin(), bytes.end(), n.begin());
  return n;
}

// Bytes 0 and 1 form a 16-bit counter with the low byte first: ff 00 is 0x00ff, plus one is
// 0x0100, stored as 00 01. ff ff wraps to zero without carrying into byte 2.
TEST(NextNonce, StepsTheLowTwoBytesLittleEndian) {
  struct Case {
    Nonce from, to;
  } cases[] = {
      {MakeNonce({0x34, 0x12}), MakeNonce({0x35, 0x12})},
      {MakeNonce({0x35, 0x12}), MakeNonce({0x36, 0x12})},
      {MakeNonce({0xff, 0x00}), MakeNonce({0x00, 0x01})},
      {MakeNonce({0xff, 0xff}), MakeNonce({})},
      // Only bytes 0 and 1 count; the rest of the next nonce is zero.
      {MakeNonce({0x01, 0x00, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}), MakeNonce({0x02, 0x00})},
  };
  for (const auto& c : cases) EXPECT_EQ(NextNonce(c.from), c.to) << ToHex(c.from);
}

TEST(NextNonce, DirectionStartsFromItsSalt) {
  Salt salt{0x34, 0x12, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 1, 2, 3, 4};
  // The salt's own value is not the first nonce used: stepping comes before sealing, so 0x1234
  // from the salt gives 0x1235 for the first seal. The salt's remaining bytes drop out at that
  // first step.
  Nonce first = NextNonce(NonceFromSalt(salt));
  EXPECT_EQ(first, MakeNonce({0x35, 0x12}));
  EXPECT_EQ(NextNonce(first), MakeNonce({0x36, 0x12}));
}

TEST(Keys, GetKeyMatchesAnIndependentDerivation) {
  // HKDF-SHA256(password, salt 00..0b, info "vexil") computed with a separate HMAC tool.
  Salt salt{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  struct Case {
    const char* password;
    const char* key;
  } cases[] = {
      {"correct horse", "a31b3fe04061283066b2cba4b3c5b42076ad01824ea2d14df0641d58eeead3c3"},
      {"", "5ccfb50b7780c9450dd3975310f55edee399bf005da36b7153d8dc1636bcf000"},
  };
  for (const auto& c : cases) {
    Key key{};
    // A default std::error_code converts to false, so ASSERT_FALSE means the call succeeded. The
    // empty password in the second case is accepted like any other.
    ASSERT_FALSE(GetKey(c.password, salt, key));
    EXPECT_EQ(ToHex(key), c.key) << c.password;
  }
}

TEST(Keys, PrepareKeyGivesTheKeyOfAFreshSalt) {
  Key key{}, again{}, other{};
  Salt salt{}, salt2{};
  // PrepareKey hands back the salt it picked, and GetKey with that salt has to arrive at the same
  // key. This is how a receiver, who knows the password and reads the salt off the wire, gets the
  // sender's key.
  ASSERT_FALSE(PrepareKey("pw", key, salt));
  ASSERT_FALSE(GetKey("pw", salt, again));
  EXPECT_EQ(key, again);
  ASSERT_FALSE(PrepareKey("pw", other, salt2));
  // The same password must not bring the same salt twice, since key and starting nonce both follow
  // from the salt.
  EXPECT_NE(salt, salt2);
}

class FrameTest : public ::testing::Test {
 protected:
  // Runs before each test, so each one gets its own key and salt. A fatal failure here keeps the
  // test body from running.
  void SetUp() override { ASSERT_FALSE(PrepareKey("secret", key_, salt_)); }

  // Gives repeatable bytes, i * 31 + 7 modulo 256: 7, 38, 69 and so on. As 31 is odd, the pattern
  // repeats only after 256 bytes, so a payload shifted by a few bytes does not compare equal.
  std::vector<uint8_t> Payload(std::size_t n) {
    std::vector<uint8_t> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 31 + 7);
    return p;
  }

  // Seals one frame and returns the bytes that go on the wire.
  std::vector<uint8_t> SealFrame(FrameSealer& sealer, Nonce& nonce, std::size_t n) {
    auto payload = Payload(n);
    // The overhead is 34 bytes: a 2-byte length with its 16-byte tag, then the payload's own
    // 16-byte tag. Seal writes through a bare pointer, so the buffer must have its full size
    // beforehand.
    std::vector<uint8_t> wire(n + kFrameOverhead);
    // Advances the caller's nonce, which is why SealFrame takes it by reference. EXPECT is used
    // since gtest's ASSERT macros return without a value and cannot stand in a function that
    // returns one.
    EXPECT_FALSE(sealer.Seal(nonce, payload, wire.data()));
    return wire;
  }

  Key key_{};
  Salt salt_{};
};

// Opens the two halves of a frame with the general AES-GCM helper instead of FrameOpener, so a
// mistake shared by sealer and opener would still show. The length in the header counts the tag:
// 2048 + 16 = 2064 = 0x0810.
TEST_F(FrameTest, FrameOf2048BytesOpensWithThePlainGCMHelper) {
  FrameSealer sealer(key_);
  Nonce nonce = NonceFromSalt(salt_);
  auto wire = SealFrame(sealer, nonce, 2048);
  ASSERT_EQ(wire.size(), 18u + 2064u);

  Nonce n1 = NextNonce(NonceFromSalt(salt_));
  Nonce n2 = NextNonce(n1);
  // After Seal the caller's nonce is the last one used, not the next free one. The next frame
  // steps it again before sealing.
  EXPECT_EQ(nonce, n2);
  std::vector<uint8_t> header, payload;
  ASSERT_FALSE(cryptutil::AESGCMDecrypt(std::span(wire).first(18), key_, n1, header));
  EXPECT_EQ(header, (std::vector<uint8_t>{0x08, 0x10}));  // 2064 big-endian
  ASSERT_FALSE(cryptutil::AESGCMDecrypt(std::span(wire).subspan(18), key_, n2, payload));
  EXPECT_EQ(payload, Payload(2048));
}

TEST_F(FrameTest, SealingInPlaceGivesTheSameBytes) {
  FrameSealer sealer(key_);
  Nonce a = NonceFromSalt(salt_);
  // A copy of the starting nonce, because the first seal moves a on by two steps and the bytes can
  // match only under equal nonces.
  Nonce b = a;
  auto apart = SealFrame(sealer, a, 500);
  std::vector<uint8_t> wire(500 + kFrameOverhead);
  auto payload = Payload(500);
  // The plaintext is placed exactly where its ciphertext will go, behind the room for the 18-byte
  // sealed header. Sealing then overwrites it without a second buffer.
  std::copy(payload.begin(), payload.end(), wire.begin() + kSealedHeaderSize);
  ASSERT_FALSE(sealer.Seal(b, std::span(wire.data() + kSealedHeaderSize, 500), wire.data()));
  EXPECT_EQ(wire, apart);
}

TEST_F(FrameTest, FramesOpenInSequence) {
  FrameSealer sealer(key_);
  FrameOpener opener(key_);
  Nonce send = NonceFromSalt(salt_);
  Nonce receive = NonceFromSalt(salt_);
  // The sizes cover an empty payload, whose sealed part is only the 16-byte tag, and the largest
  // one: 65519 bytes, which with the tag makes 65535, the top of a 16-bit length.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2048}, std::size_t{10}, kMaxFramePayload}) {
    auto wire = SealFrame(sealer, send, n);
    uint16_t sealed_len = 0;
    ASSERT_FALSE(opener.OpenHeader(receive, wire.data(), sealed_len)) << n;
    ASSERT_EQ(sealed_len, n + 16) << n;
    ASSERT_EQ(wire.size(), kSealedHeaderSize + sealed_len) << n;
    uint8_t* body = wire.data() + kSealedHeaderSize;
    ASSERT_FALSE(opener.OpenPayload(receive, body, sealed_len)) << n;
    // OpenPayload decrypts in place, so the first n bytes of body are now plaintext. The last 16
    // of sealed_len held the tag and are not payload.
    EXPECT_EQ(std::vector<uint8_t>(body, body + n), Payload(n)) << n;
    // Both ends have taken two steps for this frame. Any difference here would make the next
    // header fail to open.
    EXPECT_EQ(receive, send) << n;
  }
}

// Directions share one context per thread: frames of connections with different keys, sealed
// and opened turn about, each open with their own key only, and a direction that ended and
// was replaced (possibly at the same address) never lends its key to the new one.
TEST_F(FrameTest, DirectionsTakingTurnsKeepTheirOwnKeys) {
  Key other{};
  Salt other_salt{};
  ASSERT_FALSE(PrepareKey("another secret", other, other_salt));
  FrameSealer a(key_), b(other);
  FrameOpener open_a(key_), open_b(other);
  Nonce sa = NonceFromSalt(salt_), sb = NonceFromSalt(other_salt);
  Nonce ra = sa, rb = sb;
  for (std::size_t n : {std::size_t{5}, std::size_t{700}, std::size_t{0}}) {
    auto wa = SealFrame(a, sa, n);
    auto wb = SealFrame(b, sb, n);
    uint16_t len = 0;
    // Works on a copy, so this attempt has no bearing on rb, which is still needed for b's own
    // frame below.
    Nonce wrong = rb;
    // The failed attempt must also leave the bytes of wa as they were, because open_a opens the
    // same buffer on the next line.
    EXPECT_TRUE(open_b.OpenHeader(wrong, wa.data(), len)) << n;  // a's frame, b's key
    ASSERT_FALSE(open_a.OpenHeader(ra, wa.data(), len)) << n;
    ASSERT_FALSE(open_a.OpenPayload(ra, wa.data() + kSealedHeaderSize, len)) << n;
    ASSERT_FALSE(open_b.OpenHeader(rb, wb.data(), len)) << n;
    ASSERT_FALSE(open_b.OpenPayload(rb, wb.data() + kSealedHeaderSize, len)) << n;
    EXPECT_EQ(std::vector<uint8_t>(wb.data() + kSealedHeaderSize, wb.data() + kSealedHeaderSize + n),
              Payload(n));
  }
  for (int round = 0; round < 3; ++round) {
    // Destroyed at the end of each round, which lets the allocator reuse the address for the next
    // opener. Rounds 0 and 2 hold the other key and must fail on a's frame; round 1 holds the
    // right key and must succeed.
    auto replaced = std::make_unique<FrameOpener>(round % 2 ? key_ : other);
    Nonce r = NonceFromSalt(salt_);
    Nonce s = r;
    auto wire = SealFrame(a, s, 10);
    uint16_t len = 0;
    EXPECT_EQ(replaced->OpenHeader(r, wire.data(), len) == std::error_code{}, round % 2 == 1);
  }
}

TEST_F(FrameTest, HeaderValueWrapsAtSixteenBits) {
  FrameSealer sealer(key_);
  Nonce nonce = NonceFromSalt(salt_);
  // One byte over the limit: 65520 payload bytes and the 16-byte tag make 65536, whose low 16 bits
  // are zero. The header is read with the plain helper because only its value matters here.
  auto wire = SealFrame(sealer, nonce, kMaxFramePayload + 1);
  std::vector<uint8_t> header;
  ASSERT_FALSE(cryptutil::AESGCMDecrypt(std::span(wire).first(18), key_,
                                        NextNonce(NonceFromSalt(salt_)), header));
  EXPECT_EQ(header, (std::vector<uint8_t>{0x00, 0x00}));
}

TEST_F(FrameTest, WrongKeyDamageAndReorderFail) {
  FrameSealer sealer(key_);
  Nonce send = NonceFromSalt(salt_);
  auto first = SealFrame(sealer, send, 100);
  auto second = SealFrame(sealer, send, 100);
  Key other{};
  // Derived with the same salt, so the starting nonce is right and the key alone makes the first
  // case fail.
  ASSERT_FALSE(GetKey("not the secret", salt_, other));

  struct Case {
    const char* name;
    Key key;
    std::vector<uint8_t> wire;
    bool damage_payload;
  } cases[] = {
      {"wrong key", other, first, false},
      {"second frame first", key_, second, false},
      {"damaged payload", key_, first, true},
  };
  for (auto& c : cases) {
    FrameOpener opener(c.key);
    // Starts at the beginning of the direction. The first header was sealed one step on from here,
    // the second frame's header three steps on, so the case that begins with the second frame
    // fails authentication although its key is right.
    Nonce nonce = NonceFromSalt(salt_);
    const Nonce start = nonce;
    uint16_t sealed_len = 0;
    std::error_code ec = opener.OpenHeader(nonce, c.wire.data(), sealed_len);
    if (c.damage_payload) {
      ASSERT_FALSE(ec);
      // Byte 40 lies behind the 18-byte sealed header and inside the 116 bytes of sealed payload.
      // The header has therefore opened already, and only OpenPayload can notice the change.
      c.wire[40] ^= 1;
      Nonce before = nonce;
      ec = opener.OpenPayload(nonce, c.wire.data() + kSealedHeaderSize, sealed_len);
      // A failed open leaves the nonce where it was. For the payload that is one step past the
      // start, since the header before it opened and took its step; for a failed header it is the
      // start itself.
      EXPECT_EQ(nonce, before) << c.name;
    } else {
      EXPECT_EQ(nonce, start) << c.name;
    }
    EXPECT_EQ(ec, cryptutil::Errc::kAuthFailed) << c.name;
  }
}

TEST_F(FrameTest, PayloadShorterThanATagIsRefused) {
  FrameOpener opener(key_);
  Nonce nonce = NonceFromSalt(salt_);
  // Even an empty payload is sealed to 16 bytes, so 15 cannot hold a tag. The answer is the same
  // kAuthFailed as for a wrong tag.
  std::vector<uint8_t> sealed(15);
  EXPECT_EQ(opener.OpenPayload(nonce, sealed.data(), sealed.size()), cryptutil::Errc::kAuthFailed);
}

// The number is not padded: 7 gives one character. The field has the ten characters CheckTimeField
// needs only for times from 1000000000 to 9999999999, which includes the present.
TEST(TimeField, DecimalWithoutLeadingZeros) {
  EXPECT_EQ(TimeField(1536451200), "1536451200");
  EXPECT_EQ(TimeField(7), "7");
  EXPECT_EQ(TimeField(UnixNow()).size(), 10u);
}

// Only the first ten bytes are parsed and anything behind them is ignored. An age of 90 seconds
// still passes and 91 does not, while a stamp in the future has no limit. One leading sign is part
// of a number, so "+170000000" is a valid but very old time; spaces, a second sign or a newline
// are not.
TEST(TimeField, CheckAcceptsRecentAndFutureStamps) {
  const int64_t now = 1700000000;
  struct Case {
    std::string payload;
    TimeCheck result;
    std::error_code ec;
  } cases[] = {
      {TimeField(now), TimeCheck::kOk, {}},
      {TimeField(now - 90), TimeCheck::kOk, {}},
      {TimeField(now - 91), TimeCheck::kExpired, Errc::kExpiredRequest},
      {TimeField(now + 5000), TimeCheck::kOk, {}},
      {TimeField(now) + "trailing data", TimeCheck::kOk, {}},
      {"+170000000", TimeCheck::kExpired, Errc::kExpiredRequest},
      {"-000000001", TimeCheck::kExpired, Errc::kExpiredRequest},
      {"0000000000", TimeCheck::kExpired, Errc::kExpiredRequest},
      {"9999999999", TimeCheck::kOk, {}},
      {"170000000", TimeCheck::kBad, Errc::kContentTooShort},
      {"", TimeCheck::kBad, Errc::kContentTooShort},
      {" 170000000", TimeCheck::kBad, Errc::kBadTimeField},
      {"17000000x0", TimeCheck::kBad, Errc::kBadTimeField},
      {"+-00000000", TimeCheck::kBad, Errc::kBadTimeField},
      {"170000000\n", TimeCheck::kBad, Errc::kBadTimeField},
  };
  for (const auto& c : cases) {
    // Starts as an error, so the kOk cases also prove that CheckTimeField clears ec and does not
    // merely leave it alone.
    std::error_code ec = cryptutil::Errc::kCryptoFailure;  // must be overwritten
    EXPECT_EQ(CheckTimeField(Bytes(c.payload), now, ec), c.result) << c.payload;
    EXPECT_EQ(ec, c.ec) << c.payload;
  }
}

TEST(TimeField, ExpiredWaitIsReplaceableForTests) {
  // The wait varies between calls, so the range of 1 to 599 is sampled a hundred times.
  for (int i = 0; i < 100; ++i) {
    auto wait = ExpiredWait();
    ASSERT_GE(wait.count(), 1);
    ASSERT_LE(wait.count(), 599);
  }
  SetExpiredWaitForTesting([] { return std::chrono::seconds(0); });
  EXPECT_EQ(ExpiredWait().count(), 0);
  // An empty function brings the default back. Without this line, tests running later in the same
  // process would keep the zero wait.
  SetExpiredWaitForTesting({});
  EXPECT_GE(ExpiredWait().count(), 1);
}

class TokenIs : public plugin::TokenChecker {
 public:
  explicit TokenIs(std::string token) : token_(std::move(token)) {}
  // Compares the whole token and answers with an error code from outside the vexil and cryptutil
  // sets, so a test can tell that Decrypt passed the checker's own error through.
  std::error_code Check(std::span<const uint8_t> token) const override {
    if (std::string(token.begin(), token.end()) == token_) return {};
    return std::make_error_code(std::errc::permission_denied);
  }

 private:
  std::string token_;
};

// A packet built apart from Encrypt: salt, then the plaintext sealed with nonce = salt.
std::vector<uint8_t> SealPacket(const std::string& password, std::span<const uint8_t> plain) {
  Key key{};
  Salt salt{};
  EXPECT_FALSE(PrepareKey(password, key, salt));
  std::vector<uint8_t> sealed;
  // Uses the salt itself as the nonce, with no step before it, unlike stream frames. One packet is
  // sealed per fresh salt, so no counter is needed.
  EXPECT_FALSE(cryptutil::AESGCMEncrypt(plain, key, salt, sealed));
  sealed.insert(sealed.begin(), salt.begin(), salt.end());
  return sealed;
}

// Builds the plaintext of a packet: the time, then whatever the test wants behind it. The time
// needs ten digits, or the parser would take the first bytes of rest for part of it.
std::vector<uint8_t> Stamped(int64_t time, const std::vector<uint8_t>& rest) {
  auto plain = Bytes(TimeField(time));
  plain.insert(plain.end(), rest.begin(), rest.end());
  return plain;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(UDPPacket, RoundTripsAnIPv4Datagram) {
  auto block = Concat({{1, 10, 0, 0, 1, 0x00, 0x35}, Bytes("query")});
  std::vector<uint8_t> packet;
  ASSERT_FALSE(Encrypt("pw", block, packet));
  // The 38 bytes are the 12-byte salt, the ten-digit time field and the 16-byte tag.
  ASSERT_EQ(packet.size(), block.size() + 38);
  DecryptedPacket out;
  // With a null checker no token is looked for, and the address type is expected straight after
  // the time field.
  ASSERT_FALSE(Decrypt("pw", packet, nullptr, out));
  EXPECT_FALSE(out.expired);
  EXPECT_EQ(out.atyp, 1);
  EXPECT_EQ(ToHex(out.addr), "0a000001");
  EXPECT_EQ(ToHex(out.port), "0035");
  EXPECT_EQ(std::string(out.data.begin(), out.data.end()), "query");
}

// A domain's addr keeps its length byte, so "example.com" gives 1 + 11 = 12 bytes and an empty
// domain gives 1.
TEST(UDPPacket, SplitsEachAddressType) {
  auto name = Bytes("example.com");
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    uint8_t atyp;
    std::size_t addr_size;
    std::string data;
  } cases[] = {
      {"domain", Concat({{3, 11}, name, {0x01, 0xbb}, Bytes("hello")}), 3, 12, "hello"},
      {"ipv6", Concat({{4}, std::vector<uint8_t>(16, 0xfe), {0x01, 0xbb}, Bytes("x")}), 4, 16, "x"},
      {"ipv4 no data", {1, 1, 2, 3, 4, 0x01, 0xbb}, 1, 4, ""},
      {"empty domain", {3, 0, 0x01, 0xbb}, 3, 1, ""},
  };
  for (const auto& c : cases) {
    auto packet = SealPacket("pw", Stamped(UnixNow(), c.block));
    DecryptedPacket out;
    ASSERT_FALSE(Decrypt("pw", packet, nullptr, out)) << c.name;
    EXPECT_EQ(out.atyp, c.atyp) << c.name;
    ASSERT_EQ(out.addr.size(), c.addr_size) << c.name;
    // Skips the type byte of the block, which is reported in atyp and is not part of addr.
    EXPECT_TRUE(std::equal(out.addr.begin(), out.addr.end(), c.block.begin() + 1)) << c.name;
    EXPECT_EQ(ToHex(out.port), "01bb") << c.name;
    EXPECT_EQ(std::string(out.data.begin(), out.data.end()), c.data) << c.name;
  }
}

// An unknown type is not an error for Decrypt. The caller must look at atyp before using the other
// fields, which stay empty.
TEST(UDPPacket, UnknownAddressTypeGivesEmptyFields) {
  auto packet = SealPacket("pw", Stamped(UnixNow(), {7, 1, 2, 3, 4, 5, 6, 7, 8}));
  DecryptedPacket out;
  ASSERT_FALSE(Decrypt("pw", packet, nullptr, out));
  EXPECT_EQ(out.atyp, 7);
  EXPECT_TRUE(out.addr.empty() && out.port.empty() && out.data.empty());
}

// Salt and tag alone take 28 bytes, and a packet must be longer than that: 28 is a length error,
// while 29 bytes get as far as authentication. Later cases are sealed correctly, so they reach the
// parser. The short IPv6 block has 17 bytes where address and port need 18; the domain claims 11
// bytes but only 7 follow.
TEST(UDPPacket, RefusesBadPackets) {
  auto good = SealPacket("pw", Stamped(UnixNow(), {1, 1, 2, 3, 4, 0, 53}));
  auto damaged = good;
  // Byte 20 is past the 12-byte salt, so the key is still derived correctly and the changed
  // ciphertext is what fails.
  damaged[20] ^= 1;
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    std::error_code ec;
  } cases[] = {
      {"28 bytes", std::vector<uint8_t>(28), Errc::kDataLengthError},
      {"empty", {}, Errc::kDataLengthError},
      {"29 bytes of noise", std::vector<uint8_t>(29, 1), cryptutil::Errc::kAuthFailed},
      {"damaged", damaged, cryptutil::Errc::kAuthFailed},
      {"no time field", SealPacket("pw", Bytes("123456789")), Errc::kContentTooShort},
      {"time not a number", SealPacket("pw", Bytes("12345x7890\x01")), Errc::kBadTimeField},
      {"no address type", SealPacket("pw", Stamped(UnixNow(), {})), Errc::kContentTooShort},
      {"short ipv4", SealPacket("pw", Stamped(UnixNow(), {1, 1, 2, 3, 4, 0})),
       Errc::kContentTooShort},
      {"short ipv6", SealPacket("pw", Stamped(UnixNow(), Concat({{4}, std::vector<uint8_t>(17)}))),
       Errc::kContentTooShort},
      {"no domain length", SealPacket("pw", Stamped(UnixNow(), {3})), Errc::kContentTooShort},
      {"domain past the end",
       SealPacket("pw", Stamped(UnixNow(), Concat({{3, 11}, Bytes("short"), {0, 80}}))),
       Errc::kContentTooShort},
  };
  for (auto& c : cases) {
    DecryptedPacket out;
    EXPECT_EQ(Decrypt("pw", c.packet, nullptr, out), c.ec) << c.name;
    EXPECT_FALSE(out.expired) << c.name;
  }
  DecryptedPacket out;
  EXPECT_EQ(Decrypt("other password", good, nullptr, out), cryptutil::Errc::kAuthFailed);
  EXPECT_FALSE(out.expired);
}

TEST(UDPPacket, OldTimeStampIsMarkedExpired) {
  struct Case {
    int64_t age;
    bool expired;
  } cases[] = {{200, true}, {80, false}, {-3600, false}};
  // The ages keep at least 10 seconds away from the 90-second limit, so time passing between
  // sealing and opening does not change the result.
  for (const auto& c : cases) {
    auto packet = SealPacket("pw", Stamped(UnixNow() - c.age, {1, 1, 2, 3, 4, 0, 53}));
    DecryptedPacket out;
    // An expired packet still returns success. Expiry is told only by the flag, and atyp stays 0
    // because the address is not filled in.
    ASSERT_FALSE(Decrypt("pw", packet, nullptr, out)) << c.age;
    EXPECT_EQ(out.expired, c.expired) << c.age;
    EXPECT_EQ(out.atyp, c.expired ? 0 : 1) << c.age;
  }
}

// With a checker, a two-byte big-endian length and the token stand between the time field and the
// address. In the refused case the length 7 cuts "letmeout" to "letmeou", which the checker
// rejects. An accepted token does not excuse a missing address.
TEST(UDPPacket, TokenIsStrippedAndChecked) {
  TokenIs checker("letmein");
  auto address = std::vector<uint8_t>{1, 1, 2, 3, 4, 0, 53};
  struct Case {
    const char* name;
    std::vector<uint8_t> rest;
    std::error_code ec;
  } cases[] = {
      {"accepted", Concat({{0, 7}, Bytes("letmein"), address, Bytes("dns")}), {}},
      {"refused", Concat({{0, 7}, Bytes("letmeout"), address}),
       std::make_error_code(std::errc::permission_denied)},
      {"length past the end", Concat({{0, 100}, Bytes("letmein")}), Errc::kContentTooShort},
      {"one length byte", {0}, Errc::kContentTooShort},
      {"token but no address", Concat({{0, 7}, Bytes("letmein")}), Errc::kContentTooShort},
  };
  for (const auto& c : cases) {
    auto packet = SealPacket("pw", Stamped(UnixNow(), c.rest));
    DecryptedPacket out;
    EXPECT_EQ(Decrypt("pw", packet, &checker, out), c.ec) << c.name;
  }
  // Seals the accepted case again to look at the fields. The address must start right behind the
  // token, so a wrong token length would show up in atyp and addr.
  auto packet = SealPacket("pw", Stamped(UnixNow(), cases[0].rest));
  DecryptedPacket out;
  ASSERT_FALSE(Decrypt("pw", packet, &checker, out));
  EXPECT_EQ(out.atyp, 1);
  EXPECT_EQ(ToHex(out.addr), "01020304");
  EXPECT_EQ(std::string(out.data.begin(), out.data.end()), "dns");
}

TEST(Errors, FixedTexts) {
  struct Case {
    Errc e;
    const char* text;
  } cases[] = {
      {Errc::kExpiredRequest, "Expired request"},
      {Errc::kDataLengthError, "Data length error"},
      {Errc::kMissToken, "Miss Token"},
      {Errc::kInvalidListenPassword, "Invalid listenpassword"},
      {Errc::kInvalidListenRemote, "Invalid listenremote"},
      {Errc::kHTTPHeaderTooLong, "HTTP header too long"},
      {Errc::kInvalidRequest, "Invalid Request"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::error_code(c.e).message(), c.text);
}

}  // namespace
}  // namespace vexil
