#include "cryptutil/hkdf.h"

#include <gtest/gtest.h>

#include "tests/cryptutil/hex.h"

namespace cryptutil {
namespace {

using testutil::FromHex;
using testutil::ToHex;

// RFC 5869 test cases 1 to 3 (SHA-256), first 32 bytes of the output; the second has a salt
// longer than a hash block, which HMAC hashes before use.
TEST(Hkdf, MatchesRFC5869Vectors) {
  struct Case {
    const char* ikm;
    const char* salt;
    const char* info;
    const char* okm;
  } cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627"
       "28292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
       "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f8081828384858687"
       "88898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7"
       "d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
  };
  for (const auto& c : cases) {
    HkdfKey key{};
    ASSERT_FALSE(HkdfSha256WithSalt(FromHex(c.ikm), FromHex(c.salt), FromHex(c.info), key));
    EXPECT_EQ(ToHex(key), c.okm);
  }
}

TEST(Hkdf, EmptySecretIsAccepted) {
  // Computed independently (HMAC-SHA256 by hand) for an empty secret, salt 00..0b, info "vexil".
  HkdfKey key{};
  ASSERT_FALSE(HkdfSha256WithSalt({}, FromHex("000102030405060708090a0b"),
                                  testutil::Bytes("vexil"), key));
  EXPECT_EQ(ToHex(key), "5ccfb50b7780c9450dd3975310f55edee399bf005da36b7153d8dc1636bcf000");
}

TEST(Hkdf, RandomSaltDerivesTheKeyOfThatSalt) {
  auto secret = testutil::Bytes("password");
  auto info = testutil::Bytes("vexil");
  HkdfKey key{}, again{}, second{};
  std::vector<uint8_t> salt, salt2;
  ASSERT_FALSE(HkdfSha256RandomSalt(secret, info, 12, key, salt));
  ASSERT_EQ(salt.size(), 12u);
  ASSERT_FALSE(HkdfSha256WithSalt(secret, salt, info, again));
  EXPECT_EQ(key, again);
  ASSERT_FALSE(HkdfSha256RandomSalt(secret, info, 12, second, salt2));
  EXPECT_NE(salt, salt2);
  EXPECT_NE(key, second);
}

}  // namespace
}  // namespace cryptutil
