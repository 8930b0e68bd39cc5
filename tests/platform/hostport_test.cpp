/*
 * Checks the conversions between address text and its parts: splitting host from port, parsing a
 * port number, and writing an endpoint or IPv4 address as text. The parsers return an error_code
 * and fill an output argument, which the tests read only on success. Tables pair each input with
 * its result, and the IPv4 formatter is compared with Asio's own output.
 */
#include "platform/hostport.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace platform {
namespace {

TEST(SplitHostPort, Table) {
  struct Case {
    const char* text;
    const char* host;
    const char* port;
    Errc error;
  };
  // An empty host or port is accepted as long as the colon is there: "host:" splits, "host" does
  // not. An IPv6 host needs brackets, because in "::1:53" nothing tells which colon starts the
  // port.
  const Case cases[] = {
      {"example.com:80", "example.com", "80", Errc{}},
      {"1.2.3.4:1080", "1.2.3.4", "1080", Errc{}},
      {":6060", "", "6060", Errc{}},
      {"[::1]:53", "::1", "53", Errc{}},
      {"[::ffff:1.2.3.4]:80", "::ffff:1.2.3.4", "80", Errc{}},
      {"host:", "host", "", Errc{}},
      {"host", "", "", Errc::kMissingPort},
      {"::1:53", "", "", Errc::kTooManyColons},
      {"[::1:53", "", "", Errc::kMissingBracket},
      {"[::1]", "", "", Errc::kMissingPort},
      {"[::1]x:53", "", "", Errc::kMissingPort},
  };
  for (const auto& c : cases) {
    HostPort hp;
    std::error_code ec = SplitHostPort(c.text, hp);
    // Errc{} is the zero value, used here to mean that the split succeeds.
    if (c.error == Errc{}) {
      ASSERT_FALSE(ec) << c.text << ": " << ec.message();
      EXPECT_EQ(hp.host, c.host) << c.text;
      EXPECT_EQ(hp.port, c.port) << c.text;
    } else {
      EXPECT_EQ(ec, make_error_code(c.error)) << c.text;
    }
  }
}

// A port is a decimal number from 0 to 65535, nothing else.
TEST(ParsePort, NumbersFrom0To65535) {
  struct Case {
    const char* text;
    int port;  // -1: not a port
  };
  // Two numbers catch wrap-around: 96537 would become 31001 in 16 bits, and 4294967297 would
  // become 1 in 32 bits.
  const Case cases[] = {
      {"0", 0},      {"1", 1},    {"65535", 65535}, {"00443", 443}, {"65536", -1},
      {"96537", -1}, {"4294967297", -1}, {"-1", -1}, {"+1", -1},    {" 1", -1},
      {"1 ", -1},    {"", -1},    {"http", -1},     {"0x10", -1},
  };
  for (const auto& c : cases) {
    // No valid case expects 7, so a parser that reports success without storing a port fails.
    unsigned short port = 7;
    std::error_code ec = ParsePort(c.text, port);
    if (c.port < 0) {
      EXPECT_EQ(ec, make_error_code(Errc::kInvalidPort)) << '"' << c.text << '"';
      EXPECT_EQ(ec.message(), "invalid port");
    } else {
      EXPECT_FALSE(ec) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

TEST(EndpointText, BracketsIPv6AndShowsMappedIPv4Dotted) {
  EXPECT_EQ(EndpointText(asio::ip::make_address("10.0.0.1"), 53), "10.0.0.1:53");
  EXPECT_EQ(EndpointText(asio::ip::make_address("::1"), 53), "[::1]:53");
  EXPECT_EQ(EndpointText(asio::ip::make_address("::ffff:127.0.0.1"), 8080), "127.0.0.1:8080");
  EXPECT_EQ(JoinHostPort("example.com", "443"), "example.com:443");
}

// IPv4 text is formatted here, not by the library: every byte value, in every place, reads as
// inet_ntop would write it.
TEST(IPText, EveryByteValueInEveryPlaceAsTheLibraryWritesIt) {
  for (int place = 0; place < 4; ++place) {
    for (int value = 0; value < 256; ++value) {
      // The other three bytes stay fixed while one runs from 0 to 255, which gives 1024 addresses
      // with numbers of one, two and three digits.
      asio::ip::address_v4::bytes_type bytes{10, 0, 200, 99};
      bytes[place] = static_cast<unsigned char>(value);
      asio::ip::address_v4 address(bytes);
      ASSERT_EQ(IPText(address), address.to_string()) << "place " << place << " value " << value;
    }
  }
}

}  // namespace
}  // namespace platform
