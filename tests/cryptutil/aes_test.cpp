#include "cryptutil/aes.h"

#include <gtest/gtest.h>

#include "cryptutil/errors.h"
#include "tests/cryptutil/hex.h"

namespace cryptutil {
namespace {

using testutil::FromHex;
using testutil::ToHex;

const std::vector<uint8_t> kBlock = FromHex("6bc1bee22e409f96e93d7e117393172a");
const std::vector<uint8_t> kIV = FromHex("000102030405060708090a0b0c0d0e0f");

// NIST SP 800-38A CFB128 vectors, first block: decrypting IV || ciphertext gives the plaintext.
TEST(AESCFB, DecryptsKnownVectors) {
  struct Case {
    const char* key;
    const char* ciphertext;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "3b3fd92eb72dad20333449f8e83cfb4a"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "dc7e84bfda79164b7ecd8486985d3860"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> data = kIV;
    auto ct = FromHex(c.ciphertext);
    data.insert(data.end(), ct.begin(), ct.end());
    std::vector<uint8_t> plain;
    ASSERT_FALSE(AESCFBDecrypt(data, FromHex(c.key), plain)) << c.key;
    EXPECT_EQ(plain, kBlock) << c.key;
  }
}

TEST(AESCFB, RoundTripsForEveryKeySize) {
  std::vector<uint8_t> plain(1000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
  for (std::size_t key_size : {0, 5, 16, 24, 32, 40}) {
    std::vector<uint8_t> key(key_size, 0x5a);
    std::vector<uint8_t> sealed, opened;
    ASSERT_FALSE(AESCFBEncrypt(plain, key, sealed)) << key_size;
    ASSERT_EQ(sealed.size(), plain.size() + 16) << key_size;
    EXPECT_NE(std::vector<uint8_t>(sealed.begin() + 16, sealed.end()), plain);
    ASSERT_FALSE(AESCFBDecrypt(sealed, key, opened)) << key_size;
    EXPECT_EQ(opened, plain) << key_size;
  }
}

TEST(AESCFB, EncryptDrawsAFreshIV) {
  std::vector<uint8_t> key(32, 1), a, b;
  ASSERT_FALSE(AESCFBEncrypt(kBlock, key, a));
  ASSERT_FALSE(AESCFBEncrypt(kBlock, key, b));
  EXPECT_NE(a, b);
}

TEST(AESCFB, ShortInputIsRefused) {
  std::vector<uint8_t> key(32, 1), out{9};
  std::error_code ec = AESCFBDecrypt(std::vector<uint8_t>(15), key, out);
  EXPECT_EQ(ec, Errc::kDataTooShort);
  EXPECT_EQ(ec.message(), "crypt data is too short");
  // Exactly an IV is an empty message.
  EXPECT_FALSE(AESCFBDecrypt(std::vector<uint8_t>(16), key, out));
  EXPECT_TRUE(out.empty());
}

// GCM test cases 2 (AES-128) and 14 (AES-256) of McGrew and Viega: zero key, zero nonce,
// one zero block. They show which AES each key length selects.
TEST(AESGCM, KeyNormalisationSelectsTheCipher) {
  const char* aes128 = "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf";
  const char* aes256 = "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919";
  struct Case {
    std::size_t key_size;
    const char* sealed;
  } cases[] = {{0, aes256}, {8, aes256}, {16, aes128}, {24, aes256}, {32, aes256}, {48, aes256}};
  std::vector<uint8_t> nonce(12), plain(16);
  for (const auto& c : cases) {
    std::vector<uint8_t> key(c.key_size), sealed, opened;
    ASSERT_FALSE(AESGCMEncrypt(plain, key, nonce, sealed)) << c.key_size;
    EXPECT_EQ(ToHex(sealed), c.sealed) << c.key_size;
    ASSERT_FALSE(AESGCMDecrypt(sealed, key, nonce, opened)) << c.key_size;
    EXPECT_EQ(opened, plain) << c.key_size;
  }
}

TEST(AESGCM, ShortKeysArePaddedAndLongKeysCut) {
  std::vector<uint8_t> key40(40), nonce(12, 3), plain = testutil::Bytes("some plaintext");
  for (std::size_t i = 0; i < key40.size(); ++i) key40[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> key24(key40.begin(), key40.begin() + 24);
  std::vector<uint8_t> key24_padded = key24;
  key24_padded.resize(32, 0);
  std::vector<uint8_t> key32(key40.begin(), key40.begin() + 32);
  std::vector<uint8_t> key16(key40.begin(), key40.begin() + 16);
  std::vector<uint8_t> key16_padded = key16;
  key16_padded.resize(32, 0);

  auto seal = [&](const std::vector<uint8_t>& key) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(AESGCMEncrypt(plain, key, nonce, out));
    return out;
  };
  EXPECT_EQ(seal(key24), seal(key24_padded));
  EXPECT_EQ(seal(key40), seal(key32));
  EXPECT_NE(seal(key16), seal(key16_padded));
}

TEST(AESGCM, DamageOrWrongInputsFailAuthentication) {
  std::vector<uint8_t> key(32, 7), nonce(12, 1), plain = testutil::Bytes("attack at dawn");
  std::vector<uint8_t> sealed, out;
  ASSERT_FALSE(AESGCMEncrypt(plain, key, nonce, sealed));

  std::vector<uint8_t> other_key(32, 8), other_nonce(12, 2), flipped = sealed;
  flipped[3] ^= 1;
  std::vector<uint8_t> tag_flipped = sealed;
  tag_flipped.back() ^= 0x80;
  std::vector<uint8_t> too_short(15);
  struct Case {
    const char* name;
    const std::vector<uint8_t>& sealed;
    const std::vector<uint8_t>& key;
    const std::vector<uint8_t>& nonce;
  } cases[] = {
      {"wrong key", sealed, other_key, nonce},
      {"wrong nonce", sealed, key, other_nonce},
      {"damaged ciphertext", flipped, key, nonce},
      {"damaged tag", tag_flipped, key, nonce},
      {"shorter than a tag", too_short, key, nonce},
  };
  for (const auto& c : cases) {
    out = {1, 2, 3};
    std::error_code ec = AESGCMDecrypt(c.sealed, c.key, c.nonce, out);
    EXPECT_EQ(ec, Errc::kAuthFailed) << c.name;
    EXPECT_EQ(ec.message(), "cipher: message authentication failed") << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

TEST(AESGCM, NonceMustBeTwelveBytes) {
  std::vector<uint8_t> key(32), out;
  EXPECT_EQ(AESGCMEncrypt(kBlock, key, std::vector<uint8_t>(16), out), Errc::kBadNonceSize);
  EXPECT_EQ(AESGCMDecrypt(std::vector<uint8_t>(32), key, std::vector<uint8_t>(8), out),
            Errc::kBadNonceSize);
}

TEST(AESGCM, EmptyPlaintextIsJustATag) {
  std::vector<uint8_t> key(32), nonce(12), sealed, opened{1};
  ASSERT_FALSE(AESGCMEncrypt({}, key, nonce, sealed));
  // GCM test case 13: zero AES-256 key, zero nonce, no plaintext.
  EXPECT_EQ(ToHex(sealed), "530f8afbc74536b9a963b4f1c4cb738b");
  ASSERT_FALSE(AESGCMDecrypt(sealed, key, nonce, opened));
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace cryptutil
