// Reading a diverted datagram's original destination from its control messages, and the
// family of the transparent sockets. Built from the target's own headers, so the layouts and
// option numbers are those of the machine the tests run on.
#include "tproxy/orig_dst.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "tproxy/errors.h"
#include "tproxy/family.h"

namespace {

using platform::udp;

// Copies the address structure as it lies in memory, which is the form in which the kernel puts it
// into a control message.
template <typename SockAddr>
std::vector<std::uint8_t> Bytes(const SockAddr& address) {
  std::vector<std::uint8_t> out(sizeof address);
  std::memcpy(out.data(), &address, sizeof address);
  return out;
}

std::vector<std::uint8_t> IPv4(const char* ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return Bytes(a);
}

// The port is stored in network byte order, but the scope id stays in host order, as the socket
// API defines it.
std::vector<std::uint8_t> IPv6(const char* ip, std::uint16_t port, std::uint32_t scope) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_scope_id = scope;
  inet_pton(AF_INET6, ip, &a.sin6_addr);
  return Bytes(a);
}

// A received message's control data: messages of (level, type, data), laid out by the macros.
struct Control {
  // Adds up the padded size of each message first, then allocates whole cmsghdr units. The extra
  // unit covers the remainder of the division and keeps the storage non-empty when there are no
  // messages. With a 16-byte cmsghdr, one IPv4 address takes 32 bytes, so 32 / 16 + 1 = 3 units,
  // while msg_controllen stays 32.
  explicit Control(const std::vector<std::tuple<int, int, std::vector<std::uint8_t>>>& messages) {
    std::size_t size = 0;
    for (const auto& m : messages) size += CMSG_SPACE(std::get<2>(m).size());
    storage.assign(size / sizeof(cmsghdr) + 1, cmsghdr{});
    header.msg_control = storage.data();
    header.msg_controllen = size;
    cmsghdr* c = size ? CMSG_FIRSTHDR(&header) : nullptr;
    for (const auto& [level, type, data] : messages) {
      c->cmsg_level = level;
      c->cmsg_type = type;
      // The length covers header and data but not the padding after them. It must be set before
      // CMSG_NXTHDR runs, which uses it to find the next header.
      c->cmsg_len = CMSG_LEN(data.size());
      std::memcpy(CMSG_DATA(c), data.data(), data.size());
      c = CMSG_NXTHDR(&header, c);
    }
  }
  // header.msg_control points into this vector, so it must not be resized after construction, and
  // a copied Control would still point at the source's storage.
  std::vector<cmsghdr> storage;  // aligned for the headers
  msghdr header{};
};

TEST(OrigDst, DecodesTheControlMessages) {
  auto v4 = IPv4("8.8.8.8", 53);
  auto v6 = IPv6("fe80::1", 5353, 3);
  auto too_short = IPv4("8.8.8.8", 53);
  // Six bytes hold the family, the port and only half of the IPv4 address.
  too_short.resize(6);
  auto short_v6 = IPv6("2001:db8::1", 1, 0);
  // Long enough for an IPv4 address structure but not for an IPv6 one, so a check against the
  // smaller size alone would let it pass.
  short_v6.resize(sizeof(sockaddr_in));
  auto other = IPv4("1.2.3.4", 9);
  sa_family_t unix_family = AF_UNIX;
  // The family is the first field of the structure, so this changes nothing else: the length is
  // right and only the family is wrong.
  std::memcpy(other.data(), &unix_family, sizeof unix_family);
  // One byte of data forces padding before the message that follows, so a reader that steps by the
  // bare length would miss the next header.
  auto unrelated = std::make_tuple(SOL_IP, IP_TOS, std::vector<std::uint8_t>{0});

  struct Case {
    const char* name;
    Control control;
    std::error_code want_error;
    udp::endpoint want;  // when no error
  };
  // Text without a zone parses to scope 0, so an IPv6 address is rebuilt from its bytes with the
  // wanted scope.
  auto ep = [](const char* ip, unsigned short port, unsigned scope = 0) {
    auto address = asio::ip::make_address(ip);
    if (address.is_v6()) address = asio::ip::address_v6(address.to_v6().to_bytes(), scope);
    return udp::endpoint(address, port);
  };
  Case cases[] = {
      {"IPv4", Control({{SOL_IP, IP_ORIGDSTADDR, v4}}), {}, ep("8.8.8.8", 53)},
      {"IPv6 with its scope id", Control({{SOL_IPV6, IPV6_ORIGDSTADDR, v6}}), {},
       ep("fe80::1", 5353, 3)},
      {"after another message", Control({unrelated, {SOL_IP, IP_ORIGDSTADDR, v4}}), {},
       ep("8.8.8.8", 53)},
      {"the later one wins",
       Control({{SOL_IP, IP_ORIGDSTADDR, IPv4("1.1.1.1", 1)}, {SOL_IP, IP_ORIGDSTADDR, v4}}), {},
       ep("8.8.8.8", 53)},
      {"too short", Control({{SOL_IP, IP_ORIGDSTADDR, too_short}}),
       tproxy::Errc::kShortOriginalDestination, {}},
      {"IPv6 too short", Control({{SOL_IPV6, IPV6_ORIGDSTADDR, short_v6}}),
       tproxy::Errc::kShortOriginalDestination, {}},
      {"other family", Control({{SOL_IP, IP_ORIGDSTADDR, other}}), tproxy::Errc::kOtherFamily,
       {}},
      {"none", Control({unrelated}), tproxy::Errc::kNoOriginalDestination, {}},
      {"no control data", Control({}), tproxy::Errc::kNoOriginalDestination, {}},
  };
  for (auto& c : cases) {
    udp::endpoint got;
    std::error_code ec = tproxy::FindOrigDst(c.control.header, got);
    EXPECT_EQ(ec, c.want_error) << c.name << ": " << ec.message();
    if (!c.want_error) {
      EXPECT_EQ(got, c.want) << c.name;
      if (got.address().is_v6()) {
        EXPECT_EQ(got.address().to_v6().scope_id(), c.want.address().to_v6().scope_id());
      }
    }
    // Every error in the table concerns the one datagram and must be classed as such, while
    // success must not be.
    EXPECT_EQ(tproxy::IsBadDatagram(ec), bool(c.want_error)) << c.name;
  }
}

// The address message itself is whole here; the flag alone must cause the error, since the kernel
// may have dropped other messages.
TEST(OrigDst, TruncatedControlDataIsABadDatagram) {
  Control control({{SOL_IP, IP_ORIGDSTADDR, IPv4("8.8.8.8", 53)}});
  control.header.msg_flags = MSG_CTRUNC;
  udp::endpoint got;
  EXPECT_EQ(tproxy::FindOrigDst(control.header, got), tproxy::Errc::kControlTruncated);
}

TEST(OrigDst, ALengthPastTheControlDataIsABadDatagram) {
  const std::size_t fits = CMSG_LEN(sizeof(sockaddr_in));
  // The first two lengths reach past msg_controllen, the second by a single byte. The last two are
  // smaller than the header itself, and a walk that trusted a length of 0 would not move on.
  for (std::size_t length : {fits + 64, fits + 1, CMSG_LEN(0) - 1, std::size_t{0}}) {
    Control control({{SOL_IP, IP_ORIGDSTADDR, IPv4("8.8.8.8", 53)}});
    CMSG_FIRSTHDR(&control.header)->cmsg_len = length;
    udp::endpoint got;
    EXPECT_EQ(tproxy::FindOrigDst(control.header, got), tproxy::Errc::kControlTruncated)
        << "cmsg_len " << length;
  }
}

// A network name ending in 4 or 6 decides alone, whatever the addresses are. Otherwise the result
// is AF_INET when all addresses are IPv4 or IPv4-mapped, and one real IPv6 address is enough for
// AF_INET6.
TEST(SocketFamily, FollowsTheNetworkThenTheAddresses) {
  auto ip = [](const char* text) { return asio::ip::make_address(text); };
  EXPECT_EQ(tproxy::SocketFamily("udp", {ip("::ffff:10.0.0.1"), ip("8.8.8.8")}), AF_INET);
  EXPECT_EQ(tproxy::SocketFamily("tcp", {ip("1.2.3.4")}), AF_INET);
  EXPECT_EQ(tproxy::SocketFamily("udp", {ip("8.8.8.8"), ip("2001:db8::1")}), AF_INET6);
  EXPECT_EQ(tproxy::SocketFamily("udp4", {ip("2001:db8::1")}), AF_INET);
  EXPECT_EQ(tproxy::SocketFamily("udp6", {ip("8.8.8.8")}), AF_INET6);
}

TEST(SocketFamily, AddressesTakeTheFamily) {
  auto ep = [](const char* text, unsigned short port) {
    return udp::endpoint(asio::ip::make_address(text), port);
  };
  udp::endpoint out;
  // An IPv4-mapped address becomes a plain IPv4 socket address.
  ASSERT_FALSE(tproxy::InFamily(ep("::ffff:10.0.0.1", 53), AF_INET, out));
  EXPECT_EQ(out.data()->sa_family, AF_INET);
  EXPECT_EQ(out, ep("10.0.0.1", 53));
  ASSERT_FALSE(tproxy::InFamily(ep("10.0.0.1", 53), AF_INET6, out));
  EXPECT_EQ(out, ep("::ffff:10.0.0.1", 53));
  // Without a zone the scope is 0; with one it is kept.
  ASSERT_FALSE(tproxy::InFamily(ep("2001:db8::1", 53), AF_INET6, out));
  EXPECT_EQ(out.address().to_v6().scope_id(), 0u);
  // The zone is a number, so it needs no network interface of that name on the test machine.
  ASSERT_FALSE(tproxy::InFamily(ep("fe80::1%7", 53), AF_INET6, out));
  EXPECT_EQ(out.address().to_v6().scope_id(), 7u);
  // A real IPv6 address has no IPv4 form, so this direction has to fail rather than convert.
  EXPECT_EQ(tproxy::InFamily(ep("2001:db8::1", 53), AF_INET, out),
            std::errc::address_family_not_supported);
}

}  // namespace
