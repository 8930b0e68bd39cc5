// The resolver on the process loop, pointed at a name server that never answers: a name that
// /etc/hosts knows still answers at once, whatever is pending; names with a NUL byte and IP
// literals never reach it.
#include "platform/resolver.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/errors.h"
#include "platform/resolve.h"
#include "tests/socks5/loopback.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

struct Lookup {
  std::error_code ec;
  std::vector<asio::ip::address> addresses;
};

std::future<Lookup> Start(std::string name) {
  return asio::co_spawn(
      Io(),
      [name]() -> Task<Lookup> {
        Lookup r;
        r.ec = co_await ResolveName(name, r.addresses);
        co_return r;
      },
      asio::use_future);
}

TEST(Resolver, PendingLookupsDoNotDelayAnother) {
  loopback::StartIoThreads();
  loopback::Udp silent;  // receives the queries, answers none
  SetResolverServersForTesting("127.0.0.1:" + std::to_string(silent.Port()));
  std::vector<std::future<Lookup>> slow;
  for (int i = 0; i < 64; ++i) slow.push_back(Start("slow" + std::to_string(i) + ".vexil.example"));
  ASSERT_TRUE(silent.Recv(2s)) << "the lookups never reached the name server";

  auto started = std::chrono::steady_clock::now();
  Lookup local = Start("localhost").get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  ASSERT_FALSE(local.ec) << local.ec.message();
  EXPECT_TRUE(local.addresses.front().is_loopback());
  for (auto& s : slow) EXPECT_EQ(s.wait_for(0s), std::future_status::timeout);
}

TEST(Resolve, NamesWithANulByteAreRefusedAndLiteralsAreNotLookedUp) {
  loopback::StartIoThreads();
  struct Case {
    std::string address;
    std::error_code want;
    std::string endpoint;
  };
  const Case cases[] = {
      {std::string("localhost\0.blocked.example:80", 29), Errc::kNulInName, ""},
      {std::string("127.0.0.1\0:80", 13), Errc::kNulInName, ""},
      {"127.0.0.1:80", {}, "127.0.0.1:80"},
      {"[::1]:443", {}, "[::1]:443"},
  };
  for (const auto& c : cases) {
    tcp::endpoint out;
    auto ec = asio::co_spawn(Io(), ResolveTCP(c.address, out), asio::use_future).get();
    EXPECT_EQ(ec, c.want) << c.address;
    if (!ec) {
      std::ostringstream text;
      text << out;
      EXPECT_EQ(text.str(), c.endpoint);
    }
  }
}

// A port is a decimal number from 0 to 65535 for every address resolved, listened on or
// dialled: nothing is cut to 16 bits and no service name is looked up.
TEST(Resolve, PortsOutsideTheRangeOrNotNumbersAreRefused) {
  loopback::StartIoThreads();
  struct Case {
    std::string address;
    int port;  // -1: refused as an invalid port
  };
  const Case cases[] = {
      {"127.0.0.1:0", 0},         {"127.0.0.1:65535", 65535}, {"127.0.0.1:080", 80},
      {"127.0.0.1:96537", -1},    {"127.0.0.1:65536", -1},    {"127.0.0.1:4294967376", -1},
      {"127.0.0.1:-1", -1},       {"127.0.0.1:+80", -1},      {"127.0.0.1:", -1},
      {"127.0.0.1:http", -1},     {"127.0.0.1:80 ", -1},      {"[::1]:0x50", -1},
  };
  for (const auto& c : cases) {
    tcp::endpoint tcp_out;
    udp::endpoint udp_out;
    auto tcp_ec = asio::co_spawn(Io(), ResolveTCP(c.address, tcp_out), asio::use_future).get();
    auto udp_ec = asio::co_spawn(Io(), ResolveUDP(c.address, udp_out), asio::use_future).get();
    if (c.port < 0) {
      EXPECT_EQ(tcp_ec.message(), "invalid port") << c.address;
      EXPECT_EQ(udp_ec.message(), "invalid port") << c.address;
      continue;
    }
    ASSERT_FALSE(tcp_ec) << c.address << ": " << tcp_ec.message();
    ASSERT_FALSE(udp_ec) << c.address << ": " << udp_ec.message();
    EXPECT_EQ(tcp_out.port(), c.port) << c.address;
    EXPECT_EQ(udp_out.port(), c.port) << c.address;
  }
}

}  // namespace
}  // namespace platform
