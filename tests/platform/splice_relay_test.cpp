// The spliced relay between two loopback TCP connections: bytes arrive unchanged both ways,
// the deadline cuts a busy relay, a peer that stops reading mid-stream ends the relay, not the
// process, and a relay whose connections are closed under it never touches another
// connection's socket. How its ends behave is in relay_test.cpp, shared with the copying relay.
#include "platform/splice_relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "tests/platform/relay_fixture.h"

namespace platform::testing {
namespace {

using namespace std::chrono_literals;

struct SpliceRelayTest : ::testing::Test {
  static void SetUpTestSuite() { loopback::StartIoThreads(); }
};

TEST_F(SpliceRelayTest, BytesArriveUnchangedBothWaysAtOnce) {
  auto p = StartRelay(RelayKind::kSplice);
  std::string up(3 << 20, '\0'), down(1 << 20, '\0');
  for (std::size_t i = 0; i < up.size(); ++i) up[i] = char(i * 31 ^ (i >> 12));
  for (std::size_t i = 0; i < down.size(); ++i) down[i] = char(i * 17 ^ (i >> 9));
  std::thread writer([&] { EXPECT_TRUE(SendAll(p.app.get(), up)); });
  EXPECT_TRUE(SendAll(p.remote.get(), down));
  EXPECT_TRUE(ReadN(p.remote.get(), up.size()) == up);
  EXPECT_TRUE(ReadN(p.app.get(), down.size()) == down);
  writer.join();
}

TEST_F(SpliceRelayTest, DeadlineSetOnceCutsABusyRelay) {
  auto p = StartRelay(RelayKind::kSplice, {}, 1);
  auto started = std::chrono::steady_clock::now();
  while (p.relay.wait_for(0s) != std::future_status::ready &&
         std::chrono::steady_clock::now() - started < 5s) {
    SendAll(p.app.get(), "busy");
    ReadN(p.remote.get(), 4);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(p.relay.wait_for(0s), std::future_status::ready);
}

TEST_F(SpliceRelayTest, PeerThatGoesAwayMidStreamEndsOnlyTheRelay) {
  auto p = StartRelay(RelayKind::kSplice);
  ASSERT_TRUE(SendAll(p.app.get(), "first"));
  ASSERT_EQ(ReadN(p.remote.get(), 5), "first");
  // The remote closes and reads no more: its end of stream only half-closes the app's side,
  // the relay's splices into it then fail (a reset, then EPIPE), which must end the relay and
  // not raise a signal that ends the process.
  p.remote.Reset();
  char c;
  EXPECT_EQ(::recv(p.app.get(), &c, 1, 0), 0);
  std::string more(1 << 20, 'x');
  for (int i = 0; i < 8 && p.relay.wait_for(0s) != std::future_status::ready; ++i) {
    if (!SendAll(p.app.get(), more)) break;
  }
  EXPECT_EQ(p.relay.wait_for(5s), std::future_status::ready);
}

// Many short relays at once, each side sending bytes that name its connection, and each
// ended by a reset from one side while the other still sends. Descriptor numbers are reused
// as fast as connections close here; a relay that spliced from or into a descriptor after its
// connections were closed would move another connection's bytes, or the test's own.
TEST_F(SpliceRelayTest, ConnectionsClosedWhileDataFlowsNeverMixTheirBytes) {
  constexpr int kWorkers = 8, kRounds = 40;
  std::atomic<int> foreign_bytes{0}, unfinished{0};
  auto worker = [&](int w) {
    std::mt19937 random{unsigned(w)};
    for (int round = 0; round < kRounds; ++round) {
      // Distinct among the connections alive at one time: one range of names per worker.
      const char up_name = char(1 + w * 30 + round % 15);
      const char down_name = char(1 + w * 30 + 15 + round % 15);
      auto p = StartRelay(RelayKind::kSplice);
      std::string up(std::size_t(64 << 10) + random() % (256 << 10), up_name);
      std::string down(std::size_t(16 << 10) + random() % (64 << 10), down_name);
      std::thread app_side([&] {
        SendAll(p.app.get(), up);
        for (char c : ReadToEnd(p.app.get())) foreign_bytes += c != down_name;
      });
      SendAll(p.remote.get(), down);
      // Read part of the upload, then go away with a reset while the rest is under way.
      std::string part = ReadN(p.remote.get(), random() % up.size());
      for (char c : part) foreign_bytes += c != up_name;
      CloseWithReset(p.remote);
      app_side.join();
      if (p.relay.wait_for(5s) != std::future_status::ready) ++unfinished;
    }
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) workers.emplace_back(worker, w);
  for (auto& t : workers) t.join();
  EXPECT_EQ(foreign_bytes.load(), 0);
  EXPECT_EQ(unfinished.load(), 0);
}

// A connected pair of TCP sockets whose two ends take the lowest free descriptor numbers (its
// listener comes after the connecting socket and goes before the accept).
std::pair<Fd, Fd> PairTakingLowestNumbers() {
  Fd outer(::socket(AF_INET, SOCK_STREAM, 0));
  std::uint16_t port = 0;
  Fd inner;
  {
    Fd listener = loopback::Bound(SOCK_STREAM, "127.0.0.1", 0);
    ::listen(listener.get(), 1);
    port = loopback::LocalPort(listener.get());
    auto address = loopback::Addr("127.0.0.1", port);
    if (::connect(outer.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect");
    }
    int accepted = ::accept(listener.get(), nullptr, nullptr);
    listener.Reset();
    // The accepted socket moves to the lowest number free now.
    inner = Fd(::dup(accepted));
    ::close(accepted);
  }
  return {std::move(outer), std::move(inner)};
}

// The moment the stress test above can only hope to meet, made to happen. While another
// thread holds the relay's strand, both directions' waits complete and their resumptions queue
// behind it, with a handler of the test's between them. The first to resume ends the relay and
// closes both connections; the test's handler then gives the freed descriptor numbers to new
// connections with bytes waiting; the second direction must see that its connection is closed
// and leave them alone.
TEST(SpliceRelayClosedUnderIt, AWaitThatCompletedBeforeTheCloseLeavesReusedDescriptorsAlone) {
  asio::io_context ctx;
  auto strand = asio::make_strand(ctx);
  auto [app, near_end] = ConnectedPair();
  auto [remote, far_end] = ConnectedPair();
  const int near_fd = near_end.get(), far_fd = far_end.get();
  tcp::socket near_socket(strand), far_socket(strand);
  near_socket.assign(tcp::v4(), near_end.Release());
  far_socket.assign(tcp::v4(), far_end.Release());
  std::atomic<bool> ended{false};
  auto run = [](tcp::socket n, tcp::socket f) -> Task<void> {
    TcpConn nearConn(std::move(n)), farConn(std::move(f));
    co_await SpliceConns(nearConn, farConn, RelayPolicy{});
  };
  asio::co_spawn(strand, run(std::move(near_socket), std::move(far_socket)),
                 [&](std::exception_ptr) { ended = true; });
  ctx.poll();  // both directions now wait for their sockets
  ASSERT_FALSE(ended);

  // Another thread holds the strand.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  asio::post(strand, [&] {
    holding = true;
    released.wait();
  });
  std::thread holder([&] { ctx.run(); });
  ASSERT_TRUE(loopback::Eventually([&] { return holding.load(); }));

  // The application's bytes ready the forward direction first, then the remote's reset the
  // backward one; the forward one's write into the reset connection then fails.
  ASSERT_TRUE(SendAll(app.get(), "x"));
  std::this_thread::sleep_for(20ms);
  CloseWithReset(remote);
  std::this_thread::sleep_for(20ms);
  ctx.run_one();  // the poll, and the forward wait's completion, queued on the strand
  std::vector<std::pair<Fd, Fd>> others;
  std::vector<int> taken;
  asio::post(strand, [&] {
    for (int i = 0; i < 8 && taken.size() < 2; ++i) {
      auto pair = PairTakingLowestNumbers();
      for (Fd* fd : {&pair.first, &pair.second}) {
        if (fd->get() == near_fd || fd->get() == far_fd) taken.push_back(fd->get());
      }
      others.push_back(std::move(pair));
    }
    for (auto& [outer, inner] : others) {
      SendAll(outer.get(), "theirs");
      SendAll(inner.get(), "theirs");
    }
    std::this_thread::sleep_for(20ms);
  });
  ctx.run_one();  // the backward wait's completion, queued behind the test's handler
  release.set_value();
  ASSERT_TRUE(loopback::Eventually([&] { return ended.load(); }));
  ctx.stop();
  holder.join();

  ASSERT_EQ(taken.size(), 2u) << "the relay's descriptors were not reused";
  for (auto& [outer, inner] : others) {
    for (Fd* fd : {&outer, &inner}) {
      char buf[16];
      ssize_t got = ::recv(fd->get(), buf, sizeof buf, MSG_DONTWAIT);
      EXPECT_EQ(std::string(buf, got > 0 ? std::size_t(got) : 0), "theirs") << fd->get();
    }
  }
}

}  // namespace
}  // namespace platform::testing
