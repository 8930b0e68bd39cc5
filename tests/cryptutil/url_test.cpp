#include "cryptutil/url.h"

#include <gtest/gtest.h>

#include "cryptutil/errors.h"

namespace cryptutil {
namespace {

TEST(GetAddressFromURL, TakesHostAndPort) {
  struct Case {
    const char* url;
    const char* address;
  } cases[] = {
      {"http://example.com/index.html", "example.com:80"},
      {"https://example.com/", "example.com:80"},
      {"ftp://files.example", "files.example:80"},
      {"http://example.com:8080/a?b=c#d", "example.com:8080"},
      {"https://example.com:443", "example.com:443"},
      {"http://user:secret@example.com:81/", "example.com:81"},
      {"http://example.com?q=1", "example.com:80"},
      {"http://[::1]/", "[::1]:80"},
      {"http://[::1]:8443/", "[::1]:8443"},
      {"http://10.0.0.1:3128", "10.0.0.1:3128"},
      {"http://example.com:/", "example.com:80"},
      {"//example.com:9/path", "example.com:9"},
  };
  for (const auto& c : cases) {
    std::string address;
    ASSERT_FALSE(GetAddressFromURL(c.url, address)) << c.url;
    EXPECT_EQ(address, c.address) << c.url;
  }
}

TEST(GetAddressFromURL, RefusesURLsWithoutAUsableHost) {
  struct Case {
    const char* url;
    Errc error;
  } cases[] = {
      {"/index.html", Errc::kURLMissingHost},
      {"example.com:8080", Errc::kURLMissingHost},  // scheme "example.com", no authority
      {"http://:8080/", Errc::kURLMissingHost},
      {"http:///path", Errc::kURLMissingHost},
      {"http://[]:80/", Errc::kURLMissingHost},
      {"", Errc::kURLMissingHost},
      {"http://example.com:80x/", Errc::kURLBadPort},
      {"http://[::1]x/", Errc::kURLBadPort},
      {"http://[::1/", Errc::kURLMissingBracket},
      {"http://exa mple.com/", Errc::kURLBadHostCharacter},
      {"http://exa%zzmple.com/", Errc::kURLBadHostCharacter},
      {"http://example.com/\r\n", Errc::kURLControlCharacter},
      {"://example.com", Errc::kURLMissingScheme},
  };
  for (const auto& c : cases) {
    std::string address = "unchanged";
    EXPECT_EQ(GetAddressFromURL(c.url, address), c.error) << c.url;
    EXPECT_EQ(address, "unchanged") << c.url;
  }
}

TEST(HasPort, MatchesColonDigitsAtTheEnd) {
  struct Case {
    const char* text;
    bool has_port;
  } cases[] = {
      {"example.com:80", true}, {"a:1", true},        {"[::1]:443", true},
      {"::1", true},            {"a:b:12", true},     {":80", false},
      {"example.com", false},   {"example.com:", false}, {"example.com:8x", false},
      {"[::1]", false},         {"a\n:80", false},    {"a:80\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasPort(c.text), c.has_port) << c.text;
}

}  // namespace
}  // namespace cryptutil
