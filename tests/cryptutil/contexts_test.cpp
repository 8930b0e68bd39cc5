// The crypto library's contexts behind cryptutil's seam, run once per library: known answers,
// state carried across calls (CFB pieces, GCM blocks and keys), in-place use as the frames and
// streams use them, and refusals.
#include <gtest/gtest.h>

#include <array>

#include "cryptutil/cfb_context.h"
#include "cryptutil/errors.h"
#include "cryptutil/gcm_context.h"
#include "cryptutil/sha256.h"
#include "tests/cryptutil/hex.h"

namespace cryptutil {
namespace {

using testutil::FromHex;
using testutil::ToHex;

// McGrew and Viega, GCM test cases 3 (AES-128) and 15 (AES-256): no additional data.
const std::string kGCMPlain =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const std::string kGCMNonce = "cafebabefacedbaddecaf888";
struct GCMCase {
  const char* key;
  const char* sealed;
} const kGCMCases[] = {
    {"feffe9928665731c6d6a8f9467308308",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985"
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
     "b094dac5d93471bdec1a502270e3cc6c"},
};

std::span<const uint8_t, 12> NonceOf(const std::vector<uint8_t>& bytes) {
  return std::span(bytes).first<12>();
}

TEST(AESGCMContext, SealsAndOpensKnownVectorsInPlace) {
  auto nonce = FromHex(kGCMNonce);
  for (const auto& c : kGCMCases) {
    SCOPED_TRACE(c.key);
    AESGCMContext sealer, opener;
    ASSERT_FALSE(sealer.SetKey(FromHex(c.key), true));
    ASSERT_FALSE(opener.SetKey(FromHex(c.key), false));
    std::vector<uint8_t> buf = FromHex(kGCMPlain);
    std::size_t n = buf.size();
    buf.resize(n + 16);
    ASSERT_FALSE(sealer.Seal(NonceOf(nonce), std::span(buf).first(n), buf.data()));
    EXPECT_EQ(ToHex(buf), c.sealed);
    ASSERT_FALSE(opener.Open(NonceOf(nonce), buf.data(), buf.size()));
    EXPECT_EQ(ToHex(std::span(buf).first(n)), kGCMPlain);
  }
}

// The frames key one context per thread for whichever connection comes next, and seal block
// after block with it: nothing of one key or one block may stay behind for the next.
TEST(AESGCMContext, RekeyingAndNewNoncesLeaveNothingBehind) {
  auto key_a = FromHex(kGCMCases[1].key);
  std::vector<uint8_t> key_b(32, 0x42);
  std::vector<uint8_t> plain = FromHex(kGCMPlain);
  auto sealed_fresh = [&](const std::vector<uint8_t>& key, uint8_t counter) {
    AESGCMContext fresh;
    EXPECT_FALSE(fresh.SetKey(key, true));
    std::array<uint8_t, 12> nonce{counter};
    std::vector<uint8_t> out(plain.size() + 16);
    EXPECT_FALSE(fresh.Seal(nonce, plain, out.data()));
    return out;
  };
  AESGCMContext shared, opener;
  for (uint8_t counter = 1; counter <= 4; ++counter) {
    const auto& key = counter % 2 ? key_a : key_b;
    ASSERT_FALSE(shared.SetKey(key, true));
    std::array<uint8_t, 12> nonce{counter};
    std::vector<uint8_t> out(plain.size() + 16);
    ASSERT_FALSE(shared.Seal(nonce, plain, out.data()));
    EXPECT_EQ(out, sealed_fresh(key, counter)) << int(counter);
    ASSERT_FALSE(opener.SetKey(key, false));
    ASSERT_FALSE(opener.Open(nonce, out.data(), out.size())) << int(counter);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 16), plain);
  }
}

TEST(AESGCMContext, RefusesDamageAndMisuse) {
  auto key = FromHex(kGCMCases[1].key);
  auto nonce = FromHex(kGCMNonce);
  auto sealed = FromHex(kGCMCases[1].sealed);
  std::array<uint8_t, 12> other_nonce{};
  AESGCMContext opener;
  ASSERT_FALSE(opener.SetKey(key, false));
  struct Case {
    const char* name;
    std::size_t flip;  // byte to damage, or npos
    bool other_nonce;
    std::size_t size;
  } cases[] = {
      {"damaged ciphertext", 5, false, sealed.size()},
      {"damaged tag", sealed.size() - 1, false, sealed.size()},
      {"wrong nonce", std::string::npos, true, sealed.size()},
      {"cut short", std::string::npos, false, sealed.size() - 1},
      {"shorter than a tag", std::string::npos, false, 15},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buf = sealed;
    if (c.flip != std::string::npos) buf[c.flip] ^= 0x01;
    std::span<const uint8_t, 12> n = c.other_nonce ? std::span<const uint8_t, 12>(other_nonce)
                                                   : NonceOf(nonce);
    EXPECT_EQ(opener.Open(n, buf.data(), c.size), Errc::kAuthFailed) << c.name;
  }
  // After refusals the context still opens a good block.
  std::vector<uint8_t> good = sealed;
  EXPECT_FALSE(opener.Open(NonceOf(nonce), good.data(), good.size()));

  AESGCMContext unkeyed;
  std::vector<uint8_t> out(32);
  EXPECT_EQ(unkeyed.Seal(NonceOf(nonce), std::span(out).first(16), out.data()),
            Errc::kCryptoFailure);
  EXPECT_EQ(unkeyed.SetKey(std::vector<uint8_t>(24), true), Errc::kCryptoFailure);
  EXPECT_EQ(unkeyed.Open(NonceOf(nonce), out.data(), out.size()), Errc::kCryptoFailure);
}

// NIST SP 800-38A, CFB128-AES256, all four blocks.
const std::string kCFBKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string kCFBIV = "000102030405060708090a0b0c0d0e0f";
const std::string kCFBPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const std::string kCFBCipher =
    "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
    "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471";

TEST(AESCFBContext, RunsAcrossPiecesOfAnySizeInPlace) {
  for (bool encrypt : {true, false}) {
    for (std::size_t piece : {1u, 7u, 16u, 17u, 64u}) {
      SCOPED_TRACE(std::string(encrypt ? "encrypt" : "decrypt") + " in pieces of " +
                   std::to_string(piece));
      AESCFBContext cfb;
      ASSERT_FALSE(cfb.Start(FromHex(kCFBKey), FromHex(kCFBIV), encrypt));
      std::vector<uint8_t> buf = FromHex(encrypt ? kCFBPlain : kCFBCipher);
      for (std::size_t at = 0; at < buf.size(); at += piece)
        cfb.Apply(buf.data() + at, buf.data() + at, std::min(piece, buf.size() - at));
      EXPECT_EQ(ToHex(buf), encrypt ? kCFBCipher : kCFBPlain);
    }
  }
}

TEST(AESCFBContext, RefusesOtherKeyAndIVSizes) {
  AESCFBContext cfb;
  EXPECT_EQ(cfb.Start(std::vector<uint8_t>(24), FromHex(kCFBIV), true), Errc::kCryptoFailure);
  EXPECT_EQ(cfb.Start(FromHex(kCFBKey), std::vector<uint8_t>(12), true), Errc::kCryptoFailure);
}

TEST(SHA256Hash, MatchesKnownDigestsAcrossUpdatesAndRestarts) {
  const std::string abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  SHA256Hash hash;
  std::array<uint8_t, 32> digest{};
  for (int round = 0; round < 2; ++round) {  // Final starts the hash again
    ASSERT_TRUE(hash.Update(testutil::Bytes("a")));
    ASSERT_TRUE(hash.Update(testutil::Bytes("bc")));
    ASSERT_TRUE(hash.Final(digest.data()));
    EXPECT_EQ(ToHex(digest), abc_digest) << round;
  }
  // Two blocks' worth, so the padding spills into a second block.
  ASSERT_TRUE(hash.Update(testutil::Bytes(
      "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")));
  ASSERT_TRUE(hash.Final(digest.data()));
  EXPECT_EQ(ToHex(digest), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace cryptutil
