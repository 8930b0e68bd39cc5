#include "cryptutil/hkdf.h"

#include <gtest/gtest.h>

#include "tests/cryptutil/hex.h"

namespace cryptutil {
namespace {

using testutil::FromHex;
using testutil::ToHex;

// RFC 5869 test cases 1 and 3 (SHA-256), first 32 bytes of the output.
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
