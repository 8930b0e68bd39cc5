#include "socks5/address.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include "socks5/errors.h"

namespace socks5 {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ParseAddress, Table) {
  struct Case {
    const char* text;
    std::uint8_t type;
    Bytes addr;
    std::uint8_t port_hi, port_lo;
  };
  const Case cases[] = {
      {"1.2.3.4:80", ATYPIPv4, {1, 2, 3, 4}, 0, 80},
      {"[::ffff:1.2.3.4]:443", ATYPIPv4, {1, 2, 3, 4}, 1, 187},
      {"[::1]:53", ATYPIPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 53},
      {"abc:80", ATYPDomain, {3, 'a', 'b', 'c'}, 0, 80},
      {"abc:http", ATYPDomain, {3, 'a', 'b', 'c'}, 0, 0},     // not a number: port 0
      {"abc:65616", ATYPDomain, {3, 'a', 'b', 'c'}, 0, 80},   // low 16 bits of 65616
  };
  for (const auto& c : cases) {
    AddressBytes a;
    ASSERT_FALSE(ParseAddress(c.text, a)) << c.text;
    EXPECT_EQ(a.type, c.type) << c.text;
    EXPECT_EQ(a.addr, c.addr) << c.text;
    EXPECT_EQ(a.port[0], c.port_hi) << c.text;
    EXPECT_EQ(a.port[1], c.port_lo) << c.text;
  }
}

// What cannot be said in an address block is refused, not cut or left to mean the far side's
// own machine.
TEST(ParseAddress, RefusesWhatABlockCannotSay) {
  struct Case {
    std::string text;
    std::error_code want;
  };
  const Case cases[] = {
      {":80", Errc::kNoHost},
      {std::string(256, 'x') + ":1", Errc::kHostTooLong},
      {std::string(300, 'x') + ":1", Errc::kHostTooLong},
  };
  for (const auto& c : cases) {
    AddressBytes a;
    EXPECT_EQ(ParseAddress(c.text, a), c.want) << c.text.size();
  }
  AddressBytes a;
  EXPECT_TRUE(ParseAddress("no-port", a));
  ASSERT_FALSE(ParseAddress(std::string(255, 'x') + ":1", a));
  EXPECT_EQ(a.addr[0], 255);
  EXPECT_EQ(a.addr.size(), 256u);
}

TEST(ToAddress, Table) {
  struct Case {
    std::uint8_t type;
    Bytes addr;
    Bytes port;
    const char* text;
  };
  const Case cases[] = {
      {ATYPIPv4, {1, 2, 3, 4}, {0, 80}, "1.2.3.4:80"},
      {ATYPIPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 53}, "[::1]:53"},
      {ATYPIPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}, {0, 53}, "10.0.0.1:53"},
      {ATYPDomain, {3, 'a', 'b', 'c'}, {0x1f, 0x90}, "abc:8080"},
      {ATYPDomain, {5, 'a', 'b'}, {0, 80}, ""},  // shorter than its length byte
      {ATYPDomain, {0}, {0, 80}, ""},            // an empty name: not this machine
      {ATYPDomain, {}, {0, 80}, ""},
      {ATYPIPv4, {1, 2, 3}, {0, 80}, ""},         // no IP of that length
      {9, {1, 2, 3, 4}, {0, 80}, ":80"},          // unknown type: empty host
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToAddress(c.type, c.addr, c.port), c.text) << int(c.type);
  }
}

TEST(Address, RoundTripsThroughBothForms) {
  for (const char* text : {"1.2.3.4:80", "[2001:db8::1]:443", "example.com:53"}) {
    AddressBytes a;
    ASSERT_FALSE(ParseAddress(text, a));
    EXPECT_EQ(ToAddress(a.type, a.addr, a.port), text);
  }
}

// An endpoint is encoded straight from its bytes, an IPv4-mapped address as IPv4.
TEST(AddressOf, Table) {
  struct Case {
    const char* ip;
    unsigned short port;
    std::uint8_t type;
    Bytes addr;
  };
  const Bytes v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Case cases[] = {
      {"1.2.3.4", 80, ATYPIPv4, {1, 2, 3, 4}},
      {"::ffff:10.0.0.1", 443, ATYPIPv4, {10, 0, 0, 1}},
      {"2001:db8::1", 0, ATYPIPv6, v6},
      {"2001:db8::1%1", 65535, ATYPIPv6, v6},  // the scope is not part of the address
  };
  for (const auto& c : cases) {
    AddressBytes a = AddressOf(asio::ip::tcp::endpoint(asio::ip::make_address(c.ip), c.port));
    EXPECT_EQ(a.type, c.type) << c.ip;
    EXPECT_EQ(a.addr, c.addr) << c.ip;
    EXPECT_EQ(a.port[0], c.port >> 8) << c.ip;
    EXPECT_EQ(a.port[1], c.port & 0xff) << c.ip;
  }
}

}  // namespace
}  // namespace socks5
