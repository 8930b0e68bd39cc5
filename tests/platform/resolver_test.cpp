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

}  // namespace
}  // namespace platform
