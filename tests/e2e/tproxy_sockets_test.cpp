// The transparent sockets against the kernel, inside a namespace of the test's own (root): reply
// sockets bound to one foreign address side by side, the family of mapped addresses, and a TCP
// dial with IP_TRANSPARENT set.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "tests/support/run_task.h"
#include "tests/tunstack/system/netns.h"
#include "tproxy/sockets.h"

namespace {

using platform::udp;

udp::endpoint Endpoint(const char* ip, unsigned short port) {
  return {asio::ip::make_address(ip), port};
}

// A namespace with a link for 10.9.0.0/24 (nothing is sent: connecting a datagram socket
// only names its peer).
struct SocketsTest : testing::Test {
  void SetUp() override {
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"ip", "link", "set", "lo", "up"},
             {"ip", "link", "add", "d0", "type", "veth", "peer", "name", "d1"},
             {"ip", "addr", "add", "10.9.0.1/24", "dev", "d0"},
             {"ip", "link", "set", "d1", "up"},
             {"ip", "link", "set", "d0", "up"}}) {
      ASSERT_EQ(systemtest::RunProgram(command), 0) << command[1] << " " << command[2];
    }
  }
  systemtest::TestNetns netns;
  asio::io_context io;
};

TEST_F(SocketsTest, ReplySocketsShareAForeignAddress) {
  const udp::endpoint foreign = Endpoint("192.0.2.1", 53);
  platform::UdpConnPtr first, second, mapped;
  ASSERT_FALSE(tproxy::DialUDP("udp", io.get_executor(), foreign, Endpoint("10.9.0.2", 40000), first));
  ASSERT_FALSE(tproxy::DialUDP("udp", io.get_executor(), foreign, Endpoint("10.9.0.3", 40000), second));
  EXPECT_EQ(first->LocalAddr(), foreign);
  EXPECT_EQ(second->LocalAddr(), foreign);
  EXPECT_EQ(first->RemoteAddr(), Endpoint("10.9.0.2", 40000));
  EXPECT_EQ(second->RemoteAddr(), Endpoint("10.9.0.3", 40000));
  // IPv4-mapped addresses make an IPv4 socket.
  ASSERT_FALSE(tproxy::DialUDP("udp", io.get_executor(), Endpoint("::ffff:192.0.2.1", 53),
                               Endpoint("::ffff:10.9.0.4", 40000), mapped));
  EXPECT_EQ(mapped->LocalAddr(), foreign);
  for (auto* conn : {&first, &second, &mapped}) (*conn)->Close();
  io.run();
}

TEST_F(SocketsTest, DialTCPSetsTheOptionAndReportsRefusal) {
  platform::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = std::to_string(listener.local_endpoint().port());
  std::unique_ptr<platform::TcpConn> conn;
  ASSERT_FALSE(testsupport::RunTask(io, tproxy::DialTCP("127.0.0.1:" + port, conn)));
  int transparent = 0;
  socklen_t length = sizeof transparent;
  ASSERT_EQ(::getsockopt(conn->socket().native_handle(), SOL_IP, IP_TRANSPARENT, &transparent, &length), 0);
  EXPECT_EQ(transparent, 1);
  EXPECT_EQ(conn->RemoteAddr(), listener.local_endpoint());
  conn->Close();

  listener.close();
  std::unique_ptr<platform::TcpConn> refused;
  std::error_code ec = testsupport::RunTask(io, tproxy::DialTCP("127.0.0.1:" + port, refused));
  EXPECT_EQ(ec.message(), "dial tcp 127.0.0.1:" + port + ": Connection refused");
}

}  // namespace
