// A TcpConn reads after a readiness wait, and writes, at once without blocking before it goes
// to the loop: a reset is still reported as a reset, and a write larger than the socket takes
// at once arrives whole and in order, from several buffers.
#include "platform/tcp_conn.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/socks5/loopback.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using loopback::ConnectedPair;
using loopback::Fd;

struct TcpConnTest : ::testing::Test {
  static void SetUpTestSuite() { loopback::StartIoThreads(); }

  // Runs `body` with a TcpConn on the relay's end of a fresh pair, on a strand of the loop.
  template <typename Body>
  auto Run(Body body) {
    auto [outer, inner] = ConnectedPair();
    peer = std::move(outer);
    auto strand = asio::make_strand(Io());
    tcp::socket socket(strand);
    socket.assign(tcp::v4(), ::dup(inner.get()));
    return asio::co_spawn(strand, body(std::move(socket)), asio::use_future);
  }

  Fd peer;
};

TEST_F(TcpConnTest, AResetAfterAWaitIsReadAsAResetNotAsTheEnd) {
  auto result = Run([](tcp::socket s) -> Task<std::error_code> {
    TcpConn conn(std::move(s));
    if (auto ec = co_await conn.WaitReadable()) co_return ec;
    char buffer[64];
    co_return (co_await conn.ReadSome(asio::buffer(buffer))).ec;
  });
  linger abort_on_close{1, 0};
  ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  peer.Reset();  // sends a reset
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  std::error_code ec = result.get();
  EXPECT_NE(ec.message().find("Connection reset by peer"), std::string::npos) << ec.message();
}

Task<IoResult> WriteBoth(tcp::socket s, const std::string& first, const std::string& second) {
  TcpConn conn(std::move(s));
  asio::const_buffer pieces[] = {asio::buffer(first), asio::buffer(second)};
  co_return co_await conn.Write(pieces);
}

TEST_F(TcpConnTest, AWriteLargerThanTheSocketTakesAtOnceArrivesWholeAndInOrder) {
  std::string first(3 << 20, '\0'), second(1 << 20, '\0');
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = char(i * 31 ^ (i >> 12));
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = char(i * 17 ^ (i >> 9));
  // The strings outlive the task; the lambda only starts it.
  auto result = Run([&](tcp::socket s) { return WriteBoth(std::move(s), first, second); });
  std::string got(first.size() + second.size(), '\0');
  ssize_t n = ::recv(peer.get(), got.data(), got.size(), MSG_WAITALL);
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  IoResult written = result.get();
  EXPECT_FALSE(written.ec) << written.ec.message();
  EXPECT_EQ(written.n, got.size());
  ASSERT_EQ(n, ssize_t(got.size()));
  EXPECT_TRUE(got == first + second);
}

// A dialled socket is made non-blocking and close-on-exec when it is opened (children such as
// the VPN's `ip` inherit none), and Asio knows it is non-blocking without asking the kernel.
TEST_F(TcpConnTest, ADialledSocketIsNonBlockingAndClosedOnExecFromTheStart) {
  Fd listener = loopback::Bound(SOCK_STREAM, "127.0.0.1", 0);
  ::listen(listener.get(), 1);
  tcp::endpoint to(asio::ip::address_v4::loopback(), loopback::LocalPort(listener.get()));
  auto strand = asio::make_strand(Io());
  auto result = asio::co_spawn(
      strand,
      [to, strand]() -> Task<std::string> {
        TcpConn conn{tcp::socket(strand)};
        if (auto ec = co_await conn.Connect(to)) co_return ec.message();
        int fd = conn.socket().native_handle();
        if ((::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0) co_return "blocking";
        if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) co_return "not closed on exec";
        if (!conn.socket().non_blocking()) co_return "Asio takes it for blocking";
        char byte = 0;
        auto [ec, n] = co_await conn.ReadSome(asio::buffer(&byte, 1));
        if (ec || n != 1 || byte != 'x') co_return "no byte: " + ec.message();
        co_return "ok";
      },
      asio::use_future);
  Fd accepted(::accept(listener.get(), nullptr, nullptr));
  ASSERT_EQ(::send(accepted.get(), "x", 1, 0), 1);
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), "ok");
}

}  // namespace
}  // namespace platform
