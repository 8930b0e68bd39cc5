// The spliced relay between two loopback TCP connections: bytes arrive unchanged both ways,
// the reply direction's end is a half-close, the forward end closes both, the deadline cuts a
// busy relay, and a peer that stops reading mid-stream ends the relay, not the process.
#include "platform/splice_relay.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/socks5/loopback.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using loopback::ConnectedPair;
using loopback::Fd;

std::string ReadN(int fd, std::size_t n) {
  std::string out(n, '\0');
  ssize_t got = ::recv(fd, out.data(), n, MSG_WAITALL);
  out.resize(got > 0 ? std::size_t(got) : 0);
  return out;
}

bool SendAll(int fd, const std::string& data) {
  for (std::size_t sent = 0; sent < data.size();) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += std::size_t(n);
  }
  return true;
}

struct SpliceRelayTest : ::testing::Test {
  static void SetUpTestSuite() { loopback::StartIoThreads(); }

  // Relays app <-> remote through two TcpConns on the process loop; `deadline` seconds set
  // once on the near connection.
  std::future<void> Start(int deadline = 0) {
    auto [app_end, near_end] = ConnectedPair();
    auto [remote_end, far_end] = ConnectedPair();
    app = std::move(app_end);
    remote = std::move(remote_end);
    auto strand = asio::make_strand(Io());
    tcp::socket near_socket(strand), far_socket(strand);
    near_socket.assign(tcp::v4(), ::dup(near_end.get()));
    far_socket.assign(tcp::v4(), ::dup(far_end.get()));
    auto run = [](tcp::socket n, tcp::socket f, int seconds) -> Task<void> {
      TcpConn nearConn(std::move(n)), farConn(std::move(f));
      if (seconds != 0) nearConn.SetDeadlineIn(seconds);
      co_await SpliceConns(nearConn, farConn, RelayPolicy{});
    };
    return asio::co_spawn(strand, run(std::move(near_socket), std::move(far_socket), deadline),
                          asio::use_future);
  }

  Fd app, remote;
};

TEST_F(SpliceRelayTest, BytesBothWaysThenHalfCloseThenTheForwardEndClosesBoth) {
  auto relay = Start();
  std::string up(3 << 20, '\0'), down(1 << 20, '\0');
  for (std::size_t i = 0; i < up.size(); ++i) up[i] = char(i * 31 ^ (i >> 12));
  for (std::size_t i = 0; i < down.size(); ++i) down[i] = char(i * 17 ^ (i >> 9));
  std::thread writer([&] { EXPECT_TRUE(SendAll(app.get(), up)); });
  EXPECT_TRUE(SendAll(remote.get(), down));
  EXPECT_TRUE(ReadN(remote.get(), up.size()) == up);
  EXPECT_TRUE(ReadN(app.get(), down.size()) == down);
  writer.join();

  // The remote is done sending: the app reads the end, and may still send.
  ::shutdown(remote.get(), SHUT_WR);
  char c;
  EXPECT_EQ(::recv(app.get(), &c, 1, 0), 0);
  ASSERT_TRUE(SendAll(app.get(), "still"));
  EXPECT_EQ(ReadN(remote.get(), 5), "still");

  // The app's end ends the relay and closes the remote's connection.
  ::shutdown(app.get(), SHUT_WR);
  ASSERT_EQ(relay.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(::recv(remote.get(), &c, 1, 0), 0);
}

TEST_F(SpliceRelayTest, DeadlineSetOnceCutsABusyRelay) {
  auto relay = Start(1);
  auto started = std::chrono::steady_clock::now();
  while (relay.wait_for(0s) != std::future_status::ready &&
         std::chrono::steady_clock::now() - started < 5s) {
    SendAll(app.get(), "busy");
    ReadN(remote.get(), 4);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(relay.wait_for(0s), std::future_status::ready);
}

TEST_F(SpliceRelayTest, PeerThatGoesAwayMidStreamEndsOnlyTheRelay) {
  auto relay = Start();
  ASSERT_TRUE(SendAll(app.get(), "first"));
  ASSERT_EQ(ReadN(remote.get(), 5), "first");
  // The remote closes and reads no more: its end of stream only half-closes the app's side,
  // the relay's splices into it then fail (a reset, then EPIPE), which must end the relay and
  // not raise a signal that ends the process.
  remote.Reset();
  char c;
  EXPECT_EQ(::recv(app.get(), &c, 1, 0), 0);
  std::string more(1 << 20, 'x');
  for (int i = 0; i < 8 && relay.wait_for(0s) != std::future_status::ready; ++i) {
    if (!SendAll(app.get(), more)) break;
  }
  EXPECT_EQ(relay.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace platform
