// Both relays over plain connections (copying and splicing) end the same way: the end of
// either direction's stream is a half-close towards the other side, so a request followed by a
// half-close gets its whole reply; the relay ends when both directions have ended, when one
// fails, or (one exchange per connection) when the reply ends.
#include <gtest/gtest.h>

#include "tests/platform/relay_fixture.h"

namespace platform::testing {
namespace {

using namespace std::chrono_literals;

std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 31 + seed) ^ (i >> 12));
  return s;
}

class RelayEnds : public ::testing::TestWithParam<RelayKind> {
 protected:
  static void SetUpTestSuite() { loopback::StartIoThreads(); }
};

TEST_P(RelayEnds, ARequestFollowedByAHalfCloseGetsTheWholeReply) {
  auto p = StartRelay(GetParam());
  ASSERT_TRUE(SendAll(p.app.get(), "GET / HTTP/1.0\r\n\r\n"));
  ::shutdown(p.app.get(), SHUT_WR);
  // The remote sees the request, then the end of it, and only then answers.
  EXPECT_EQ(ReadToEnd(p.remote.get()), "GET / HTTP/1.0\r\n\r\n");
  std::string reply = Pattern(2 << 20, 5);
  std::thread answer([&] {
    EXPECT_TRUE(SendAll(p.remote.get(), reply));
    p.remote.Reset();
  });
  EXPECT_TRUE(ReadToEnd(p.app.get()) == reply);
  answer.join();
  EXPECT_EQ(p.relay.wait_for(5s), std::future_status::ready);
}

TEST_P(RelayEnds, TheReplysEndIsAHalfCloseAndTheApplicationMaySendOn) {
  auto p = StartRelay(GetParam());
  ASSERT_TRUE(SendAll(p.remote.get(), "done"));
  ::shutdown(p.remote.get(), SHUT_WR);
  EXPECT_EQ(ReadToEnd(p.app.get()), "done");
  std::string more = Pattern(1 << 20, 9);
  std::thread writer([&] { EXPECT_TRUE(SendAll(p.app.get(), more)); });
  EXPECT_TRUE(ReadN(p.remote.get(), more.size()) == more);
  writer.join();
  EXPECT_EQ(p.relay.wait_for(100ms), std::future_status::timeout);
  // The second end ends the relay.
  ::shutdown(p.app.get(), SHUT_WR);
  EXPECT_EQ(ReadToEnd(p.remote.get()), "");
  EXPECT_EQ(p.relay.wait_for(5s), std::future_status::ready);
}

TEST_P(RelayEnds, AResetOnEitherSideEndsTheRelayAndClosesTheOther) {
  for (bool remote_resets : {true, false}) {
    auto p = StartRelay(GetParam());
    ASSERT_TRUE(SendAll(p.app.get(), "ping"));
    ASSERT_EQ(ReadN(p.remote.get(), 4), "ping");
    CloseWithReset(remote_resets ? p.remote : p.app);
    Fd& other = remote_resets ? p.app : p.remote;
    EXPECT_EQ(ReadToEnd(other.get()), "") << remote_resets;
    EXPECT_EQ(p.relay.wait_for(5s), std::future_status::ready) << remote_resets;
  }
}

TEST_P(RelayEnds, OneExchangePerConnectionEndsWithTheReplyButNotWithTheRequest) {
  RelayPolicy policy{.closeOnReplyEnd = true};
  // The application's half-close still reaches the remote, whose reply still comes back.
  auto p = StartRelay(GetParam(), policy);
  ASSERT_TRUE(SendAll(p.app.get(), "request"));
  ::shutdown(p.app.get(), SHUT_WR);
  EXPECT_EQ(ReadToEnd(p.remote.get()), "request");
  ASSERT_TRUE(SendAll(p.remote.get(), "reply"));
  // The reply's end closes the application's connection although it was not read from.
  ::shutdown(p.remote.get(), SHUT_WR);
  EXPECT_EQ(ReadToEnd(p.app.get()), "reply");
  EXPECT_EQ(p.relay.wait_for(5s), std::future_status::ready);

  auto q = StartRelay(GetParam(), policy);
  ASSERT_TRUE(SendAll(q.remote.get(), "bye"));
  ::shutdown(q.remote.get(), SHUT_WR);
  EXPECT_EQ(ReadToEnd(q.app.get()), "bye");
  EXPECT_EQ(q.relay.wait_for(5s), std::future_status::ready);
}

// The near connection's account: the bytes each way, and the failure that ended the relay but
// none that the relay's own closing caused.
TEST_P(RelayEnds, TheAccountCountsEachWayAndTheFailureThatEndedTheRelay) {
  const std::string request = Pattern(70000, 3), reply = Pattern(150000, 4);
  {
    auto p = StartRelay(GetParam());
    ASSERT_TRUE(SendAll(p.app.get(), request));
    ::shutdown(p.app.get(), SHUT_WR);
    EXPECT_TRUE(ReadToEnd(p.remote.get()) == request);
    ASSERT_TRUE(SendAll(p.remote.get(), reply));
    p.remote.Reset();
    EXPECT_TRUE(ReadToEnd(p.app.get()) == reply);
    ASSERT_EQ(p.relay.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(p.account->up, request.size());
    EXPECT_EQ(p.account->down, reply.size());
    EXPECT_EQ(p.account->end, "closed");
  }
  {
    // The remote resets mid-stream: that is how it ended, whatever the other direction met
    // while the relay closed both.
    auto p = StartRelay(GetParam());
    ASSERT_TRUE(SendAll(p.app.get(), "ping"));
    ASSERT_EQ(ReadN(p.remote.get(), 4), "ping");
    CloseWithReset(p.remote);
    EXPECT_EQ(ReadToEnd(p.app.get()), "");
    ASSERT_EQ(p.relay.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(p.account->up, 4u);
    EXPECT_NE(p.account->end.find("reset"), std::string::npos) << p.account->end;
  }
  {
    // One exchange per connection: the request direction, cut short when the reply ended, did
    // not fail.
    auto p = StartRelay(GetParam(), RelayPolicy{.closeOnReplyEnd = true});
    ASSERT_TRUE(SendAll(p.remote.get(), "bye"));
    ::shutdown(p.remote.get(), SHUT_WR);
    EXPECT_EQ(ReadToEnd(p.app.get()), "bye");
    ASSERT_EQ(p.relay.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(p.account->down, 3u);
    EXPECT_EQ(p.account->end, "closed");
  }
}

INSTANTIATE_TEST_SUITE_P(Relays, RelayEnds, ::testing::Values(RelayKind::kCopy, RelayKind::kSplice),
                         [](const auto& info) { return KindName(info.param); });

}  // namespace
}  // namespace platform::testing
