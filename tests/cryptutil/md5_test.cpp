#include "cryptutil/md5.h"

#include <gtest/gtest.h>

#include "tests/cryptutil/hex.h"

namespace cryptutil {
namespace {

TEST(MD5, KnownDigestsAsLowercaseHex) {
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const auto& c : cases) {
    std::string hex;
    ASSERT_FALSE(MD5(c.text, hex));
    EXPECT_EQ(hex, c.hex) << c.text;
  }
}

TEST(MD5, RawDigestMatchesHex) {
  MD5Digest digest{};
  ASSERT_FALSE(MD5Sum(testutil::Bytes("abc"), digest));
  EXPECT_EQ(testutil::ToHex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace cryptutil
