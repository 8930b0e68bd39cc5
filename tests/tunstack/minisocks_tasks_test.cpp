// The UDP reader and the connection monitor of a UDP association, on loopback sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tcp_conn.h"
#include "tests/socks5/loopback.h"
#include "tunstack/minisocks/tasks.h"

namespace {

using namespace std::chrono_literals;

// Each test runs coroutines on one io_context over real loopback sockets and bounds the run with
// run_for, so a coroutine that never ends fails an expectation instead of hanging the test.
// UDPReader hands datagrams from the socket to a channel of capacity 0; it ends when the socket or
// quit is closed, and its queue ends up closed in both cases. ConnMonitor reports that the peer
// has gone in the same manner, by closing its channel.
TEST(UDPReader, QueuesEachDatagramAndEndsWhenTheSocketCloses) {
  asio::io_context io;
  platform::UdpConnPtr socket;
  ASSERT_FALSE(platform::UdpConn::Listen(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, socket));
  auto out = std::make_shared<minisocks::UDPPacketChannel>(io.get_executor(), 0);
  auto quit = std::make_shared<minisocks::SignalChannel>(io.get_executor(), 0);
  asio::co_spawn(io, minisocks::UDPReader(socket, out, quit), asio::detached);

  // Nothing spawned runs before run_for, so both datagrams wait in the receive buffer of the bound
  // socket until the reader starts.
  loopback::Udp sender;
  sender.SendTo("first", socket->LocalAddr().port());
  sender.SendTo("second", socket->LocalAddr().port());
  std::vector<std::string> got;
  bool out_closed = false;
  asio::co_spawn(io, [&]() -> platform::Task<void> {
    for (;;) {
      auto [ec, packet] = co_await out->async_receive(platform::use_tuple);
      if (ec) break;
      got.emplace_back(packet.Data.begin(), packet.Data.end());
      EXPECT_EQ(packet.Data.capacity(), packet.Data.size());  // an exact-size copy
      EXPECT_EQ(packet.Addr.port(), sender.Port());
      if (got.size() == 2) socket->Close();  // the reader ends and closes its queue
    }
    out_closed = true;
  }, asio::detached);
  io.run_for(5s);
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(out_closed);
}

TEST(UDPReader, EndsWhenQuitIsClosedWhileItWaitsToHandOn) {
  asio::io_context io;
  platform::UdpConnPtr socket;
  ASSERT_FALSE(platform::UdpConn::Listen(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, socket));
  auto out = std::make_shared<minisocks::UDPPacketChannel>(io.get_executor(), 0);
  auto quit = std::make_shared<minisocks::SignalChannel>(io.get_executor(), 0);
  bool ended = false;
  asio::co_spawn(io, [&]() -> platform::Task<void> {
    co_await minisocks::UDPReader(socket, out, quit);
    ended = true;
  }, asio::detached);
  loopback::Udp sender;
  sender.SendTo("nobody takes this", socket->LocalAddr().port());
  // With capacity 0 and no receiver, the reader is still suspended handing the datagram on after
  // 100 ms, so closing quit is what must release it.
  asio::steady_timer later(io, 100ms);
  later.async_wait([&](std::error_code) { quit->close(); });
  io.run_for(5s);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(out->is_open());
}

TEST(ConnMonitor, ClosesItsQueueWhenThePeerGoes) {
  asio::io_context io;
  loopback::TcpSayAndClose peer("x");
  platform::tcp::socket raw(io);
  raw.connect({asio::ip::make_address("127.0.0.1"), peer.Port()});
  auto conn = std::make_shared<platform::TcpConn>(std::move(raw));
  auto closed = std::make_shared<minisocks::SignalChannel>(io.get_executor(), 0);
  bool saw_close = false;
  asio::co_spawn(io, minisocks::ConnMonitor(conn, closed), asio::detached);
  asio::co_spawn(io, [&]() -> platform::Task<void> {
    auto [ec, value] = co_await closed->async_receive(platform::use_tuple);
    // Only an error counts here: a value sent through the channel would leave saw_close false.
    saw_close = static_cast<bool>(ec);
  }, asio::detached);
  io.run_for(5s);
  EXPECT_TRUE(saw_close);
}

}  // namespace
