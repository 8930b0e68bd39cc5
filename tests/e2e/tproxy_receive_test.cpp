// The transparent listener's receive step on a real socket: a datagram that comes without its
// original destination is dropped with a log line, an empty one silently, and the next good
// datagram is served with its sender and destination. (IP_RECVORIGDSTADDR needs no privilege;
// the socket is a plain loopback one, so switching the option on decides which datagrams carry
// the control message.) Host-only: qemu-user does not pass that option on to the kernel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/udp_conn.h"
#include "tproxy/listener_sockets.h"

namespace {

using namespace std::chrono_literals;
using platform::udp;

TEST(TransparentReceive, DropsADatagramWithoutItsDestinationAndServesTheNext) {
  asio::io_context io;
  platform::UdpConnPtr conn;
  ASSERT_FALSE(platform::UdpConn::Listen(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, conn));
  udp::endpoint listening = conn->LocalAddr();

  int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listening.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto send = [&](const std::string& data) {
    ASSERT_EQ(::sendto(client, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(data.size()));
  };
  sockaddr_in own{};
  socklen_t own_length = sizeof own;
  send("lost");
  ::getsockname(client, reinterpret_cast<sockaddr*>(&own), &own_length);
  const udp::endpoint sender(asio::ip::make_address("127.0.0.1"), ntohs(own.sin_port));

  platform::DatagramReceiver receive = tproxy::TransparentSockets().Receive;
  std::array<char, 64> buffer{};
  udp::endpoint from, destination;
  platform::IoResult got{asio::error::would_block, 0};
  bool done = false;
  testing::internal::CaptureStderr();
  asio::co_spawn(io, [&]() -> platform::Task<void> {
    got = co_await receive(*conn, asio::buffer(buffer), from, destination);
    done = true;
  }, asio::detached);
  io.run_for(200ms);  // the datagram is read and dropped; the receive waits for more
  EXPECT_FALSE(done);

  int on = 1;
  ASSERT_EQ(::setsockopt(conn->NativeHandle(), SOL_IP, IP_RECVORIGDSTADDR, &on, sizeof on), 0);
  send("");  // with its destination, but nothing to carry
  send("kept");
  for (int i = 0; i < 100 && !done; ++i) io.run_for(20ms);
  std::string log = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(done);
  ASSERT_FALSE(got.ec) << got.ec.message();
  EXPECT_EQ(std::string(buffer.data(), got.n), "kept");
  EXPECT_EQ(from, sender);
  EXPECT_EQ(destination, listening);
  EXPECT_NE(log.find("udp from " + std::to_string(sender.port()).insert(0, "127.0.0.1:") +
                     ": no original destination"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n"), log.rfind("\n")) << "one line, for the lost datagram only:\n" << log;
  conn->Close();
  io.run_for(50ms);
  ::close(client);
}

}  // namespace
