// The UDP socket wrapper: a full socket buffer drops the datagram without failing the sender,
// and closing frees the port.
#include "platform/udp_conn.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>

#include "platform/stats.h"

namespace platform {
namespace {

// A connected datagram socket whose peer never reads fills up like a socket towards a slow
// link.
TEST(UdpConnTest, AFullSocketBufferDropsTheDatagramAndCountsIt) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
  asio::io_context io;
  udp::socket socket(io);
  socket.assign(udp::v4(), pair[0]);
  auto conn = std::make_shared<UdpConn>(std::move(socket));

  std::uint64_t dropped_before = Stats().udp_dropped.load();
  std::string datagram(1024, 'x');
  for (int i = 0; i < 4096; ++i) {
    ASSERT_FALSE(conn->Send(asio::buffer(datagram))) << "send " << i;
  }
  EXPECT_GT(Stats().udp_dropped.load(), dropped_before);

  // Other failures still count as failures.
  ::close(pair[1]);
  EXPECT_TRUE(conn->Send(asio::buffer(datagram)));
}

TEST(UdpConnTest, CloseFreesThePortAndLaterSendsFail) {
  asio::io_context io;
  UdpConnPtr conn;
  ASSERT_FALSE(UdpConn::Listen(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, conn));
  udp::endpoint bound = conn->LocalAddr();
  // A send refused for too many pieces must not leave the socket counted as in use.
  std::array<asio::const_buffer, 9> pieces;
  pieces.fill(asio::buffer("x", 1));
  EXPECT_TRUE(conn->SendTo(std::span<const asio::const_buffer>(pieces), bound));
  conn->Close();
  io.run();
  EXPECT_TRUE(conn->SendTo(asio::buffer("x", 1), bound));

  udp::socket again(io, udp::v4());
  std::error_code ec;
  again.bind(bound, ec);
  EXPECT_FALSE(ec) << "the port is still taken: " << ec.message();
}

}  // namespace
}  // namespace platform
