// The listener pair on the process loop: stopping before or while serving ends both loops and
// frees both ports, the first side to fail stops the other, and no connection is served before
// the UDP socket is open.
#include "platform/listeners.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <future>

#include "platform/error_context.h"
#include "tests/socks5/loopback.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Gives each test a fresh Listeners and one port number that TCP and UDP share. The serving
// coroutine runs on the process loop's threads while the test body waits on its future, so waits
// have a time limit and a loop that fails to stop shows as a failure instead of a hang.
struct ListenersTest : ::testing::Test {
  static void SetUpTestSuite() { loopback::StartIoThreads(); }

  std::uint16_t port = loopback::FreePort();
  tcp::endpoint tcp_address{asio::ip::make_address("127.0.0.1"), port};
  udp::endpoint udp_address{asio::ip::make_address("127.0.0.1"), port};
  std::shared_ptr<Listeners> listeners = std::make_shared<Listeners>();

  std::future<std::error_code> Serve() {
    // Both sessions return at once, since the tests that use this look only at how the listeners
    // start and stop.
    Listeners::ConnSession conns = [](AcceptedSocket) -> Task<void> { co_return; };
    DatagramSession datagrams = [](udp::endpoint, std::unique_ptr<std::uint8_t[]>,
                                   std::size_t) -> Task<void> { co_return; };
    return asio::co_spawn(Io(), listeners->Serve(tcp_address, conns, udp_address, datagrams),
                          asio::use_future);
  }

  // Both ports can be bound again.
  bool PortsFree() {
    // Tries repeatedly, with new sockets each time; the Fd objects close them at the end of an
    // attempt, so a failed try does not hold the port itself.
    return loopback::Eventually([&] {
      loopback::Fd t(::socket(AF_INET, SOCK_STREAM, 0)), u(::socket(AF_INET, SOCK_DGRAM, 0));
      auto a = loopback::Addr("127.0.0.1", port);
      // SO_REUSEADDR lets the bind succeed over old connections in TIME_WAIT; on Linux a socket
      // still listening on the port makes it fail all the same.
      int one = 1;
      ::setsockopt(t.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      return ::bind(t.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
             ::bind(u.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    });
  }
};

TEST_F(ListenersTest, StopBeforeTheSocketsOpenIsKept) {
  // Stop comes before Serve here, so the request has to be remembered until Serve looks for it.
  listeners->Stop();
  auto served = Serve();
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(served.get());
  EXPECT_TRUE(PortsFree());
}

TEST_F(ListenersTest, StopWhileServingEndsBothLoopsAndFreesBothPorts) {
  auto served = Serve();
  // Without waiting for both sockets, Stop could run before they open and this would repeat the
  // previous test.
  ASSERT_TRUE(loopback::Eventually([&] { return listeners->TCPOpen() && listeners->UDPOpen(); }));
  listeners->Stop();
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(served.get());
  EXPECT_TRUE(PortsFree());
}

TEST_F(ListenersTest, TheFirstSideToFailStopsTheOther) {
  // Occupies only the TCP port. UDP has a separate port space, so the UDP side can still open and
  // has to be stopped by the TCP failure.
  loopback::Fd taken(::socket(AF_INET, SOCK_STREAM, 0));
  auto a = loopback::Addr("127.0.0.1", port);
  ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken.get(), 1), 0);
  auto served = Serve();
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  std::error_code failed = served.get();
  EXPECT_TRUE(Wraps(failed, asio::error::address_in_use)) << failed.message();
  EXPECT_EQ(failed.message(), "listen tcp 127.0.0.1:" + std::to_string(port) +
                                  ": Address already in use");
  // The test's own listener must go first, or the TCP bind in PortsFree would fail because of it.
  taken.Reset();
  EXPECT_TRUE(PortsFree()) << "the UDP side still holds its port";
}

TEST_F(ListenersTest, NoConnectionIsServedBeforeTheUDPSocketIsOpen) {
  // A client sends its first datagram as soon as its UDP ASSOCIATE is answered; a UDP socket
  // that opens slowly must not let the TCP side answer before it.
  ListenerSockets slow_udp;
  // The 300 ms delay widens the gap in which a TCP side that did not wait would accept the client
  // and report false.
  slow_udp.OpenUDP = [](asio::any_io_executor ex, const udp::endpoint& address, UdpConnPtr& out) {
    std::this_thread::sleep_for(300ms);
    return UdpConn::Listen(std::move(ex), address, out);
  };
  listeners = std::make_shared<Listeners>(slow_udp);
  auto udp_open = std::make_shared<std::promise<bool>>();
  // A weak pointer keeps the session from owning the Listeners that runs it.
  std::weak_ptr<Listeners> weak = listeners;
  Listeners::ConnSession conns = [udp_open, weak](AcceptedSocket) -> Task<void> {
    auto l = weak.lock();
    // A promise takes one value only, and a second set_value would throw; the client below stops
    // at its first successful connect, so the session runs once.
    udp_open->set_value(l && l->UDPOpen());
    co_return;
  };
  DatagramSession datagrams = [](udp::endpoint, std::unique_ptr<std::uint8_t[]>,
                                 std::size_t) -> Task<void> { co_return; };
  auto served = asio::co_spawn(Io(), listeners->Serve(tcp_address, conns, udp_address, datagrams),
                               asio::use_future);
  loopback::Fd client;
  ASSERT_TRUE(loopback::Eventually([&] {
    // A socket whose connect failed is not reliably usable again, so each attempt makes a new one;
    // the assignment replaces the one before.
    client = loopback::Fd(::socket(AF_INET, SOCK_STREAM, 0));
    auto a = loopback::Addr("127.0.0.1", port);
    return ::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }));
  // The session may already have set the value; the promise's shared state keeps it until the
  // future is taken.
  auto seen = udp_open->get_future();
  ASSERT_EQ(seen.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(seen.get());
  listeners->Stop();
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
}

TEST_F(ListenersTest, AcceptedSocketsHaveTheListenersOptionsAndTheirPeer) {
  // Sessions rely on these without setting them again on each connection.
  struct Seen {
    int idle = 0, interval = 0, no_delay = 0;
    tcp::endpoint peer;
  };
  auto seen = std::make_shared<std::promise<Seen>>();
  // Set before ServeTCP starts. 37 differs from Linux's usual defaults of 7200 seconds idle and 75
  // between probes, so finding it shows that the setting reached the socket.
  listeners->SetAcceptedKeepAlive(37);
  Listeners::ConnSession session = [seen](AcceptedSocket accepted) -> Task<void> {
    Seen got;
    int fd = accepted.socket.native_handle();
    // getsockopt also writes the length back; all three options are ints, so it stays right for
    // the next call.
    socklen_t n = sizeof(int);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &got.idle, &n);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &got.interval, &n);
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &got.no_delay, &n);
    got.peer = accepted.peer;
    seen->set_value(got);
    co_return;
  };
  // Serves TCP alone, so the wait below asks only for TCPOpen.
  auto served = asio::co_spawn(Io(), listeners->ServeTCP(tcp_address, session), asio::use_future);
  ASSERT_TRUE(loopback::Eventually([&] { return listeners->TCPOpen(); }));
  loopback::Fd client(::socket(AF_INET, SOCK_STREAM, 0));
  auto a = loopback::Addr("127.0.0.1", port);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto result = seen->get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  Seen got = result.get();
  EXPECT_EQ(got.idle, 37);
  EXPECT_EQ(got.interval, 37);
  // A flag that is on may read back as any nonzero value.
  EXPECT_NE(got.no_delay, 0);
  sockaddr_in mine{};
  socklen_t mine_size = sizeof mine;
  // The kernel picks the client's port during connect, so it is read back here; sin_port is in
  // network byte order, while the endpoint takes host order.
  ASSERT_EQ(::getsockname(client.get(), reinterpret_cast<sockaddr*>(&mine), &mine_size), 0);
  EXPECT_EQ(got.peer, tcp::endpoint(asio::ip::make_address("127.0.0.1"), ntohs(mine.sin_port)));
  listeners->Stop();
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace platform
