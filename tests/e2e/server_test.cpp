// The real `vexil server` and `vexil servers`, spoken to by the test's own native peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>

#include "tests/e2e/support/descriptors.h"
#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/native_peer.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/udp_socket.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kPassword = "correct horse";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
  return b;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    server_ = std::make_unique<Process>(
        VEXIL_BINARY, std::vector<std::string>{"server", "-l", Local(port_), "-p", kPassword,
                                               "--udpDeadline", "2"});
    ASSERT_TRUE(WaitForTCPPort(port_)) << server_->Stderr();
    ASSERT_TRUE(WaitForUDPPort(port_)) << server_->Stderr();
  }

  std::uint16_t port_ = 0;
  std::unique_ptr<Process> server_;
  TcpEcho tcp_echo_;
  UdpEcho udp_echo_;
};

TEST_F(ServerTest, RelaysTcpBothWaysInFramesOfAtMost2048Bytes) {
  NativeStream peer(port_, kPassword);
  ASSERT_TRUE(peer.SendHello(AddressBlock(Local(tcp_echo_.port()))));
  // Frames of several sizes, the largest a frame can hold among them: the same bytes return.
  Bytes sent;
  for (std::size_t size : {1u, 2048u, 5000u, 65519u, 7u}) {
    Bytes piece = Pattern(size);
    ASSERT_TRUE(peer.SendFrame(piece));
    sent.insert(sent.end(), piece.begin(), piece.end());
  }
  Bytes received;
  while (received.size() < sent.size()) {
    auto frame = peer.ReceiveFrame();
    ASSERT_TRUE(frame) << "stream ended after " << received.size() << " bytes; "
                       << server_->Stderr();
    EXPECT_LE(frame->size(), 2048u);
    EXPECT_FALSE(frame->empty());
    received.insert(received.end(), frame->begin(), frame->end());
  }
  EXPECT_EQ(received, sent);
}

TEST_F(ServerTest, PassesTheDestinationsEndOfStreamOn) {
  // A destination that answers and closes: the client still learns where the answer ends.
  BoundSocket listener(SOCK_STREAM, 0, true);
  NativeStream peer(port_, kPassword);
  ASSERT_TRUE(peer.SendHello(AddressBlock(Local(listener.port()))));
  int accepted = ::accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ASSERT_EQ(::send(accepted, "bye", 3, 0), 3);
  ::close(accepted);
  auto data = peer.ReceiveData(3);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data->begin(), data->end()), "bye");
  EXPECT_FALSE(peer.ReceiveFrame());  // end of stream, not a time-out
}

TEST_F(ServerTest, UdpRepliesNameTheirSenderAndEachDatagramGoesWhereItNames) {
  UdpSocket app;
  Bytes payload = Pattern(1200);
  ASSERT_TRUE(app.SendTo(port_, SealPacket(kPassword, Local(udp_echo_.port()), payload)));
  Bytes reply = app.Receive();
  ASSERT_FALSE(reply.empty()) << server_->Stderr();
  auto opened = OpenPacket(kPassword, reply);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->data, payload);
  EXPECT_EQ(opened->address, Local(udp_echo_.port()));

  // A second datagram of the same client naming another destination goes there, from the
  // same port of the server.
  UdpEcho other;
  ASSERT_TRUE(app.SendTo(port_, SealPacket(kPassword, Local(other.port()), Bytes{'x'})));
  reply = app.Receive();
  ASSERT_FALSE(reply.empty());
  opened = OpenPacket(kPassword, reply);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->data, Bytes{'x'});
  EXPECT_EQ(opened->address, Local(other.port()));
  EXPECT_EQ(other.last_sender(), udp_echo_.last_sender());
}

TEST_F(ServerTest, SilentExchangeEndsAfterTheUdpDeadlineAndTheNextPacketOpensANewOne) {
  UdpSocket app(/*timeout_seconds=*/1);
  BoundSocket silent(SOCK_DGRAM, 0);  // receives, never answers
  ASSERT_TRUE(app.SendTo(port_, SealPacket(kPassword, Local(silent.port()), Bytes{'a'})));
  sockaddr_in first{};
  socklen_t length = sizeof first;
  char got;
  ASSERT_EQ(::recvfrom(silent.fd(), &got, 1, 0, reinterpret_cast<sockaddr*>(&first), &length), 1);
  EXPECT_TRUE(app.Receive().empty());
  // The server runs with --udpDeadline 2: by now that exchange has ended, and the next packet
  // of the client leaves from another socket.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(app.SendTo(port_, SealPacket(kPassword, Local(udp_echo_.port()), Bytes{'c'})));
  Bytes reply = app.Receive();
  ASSERT_FALSE(reply.empty()) << server_->Stderr();
  auto opened = OpenPacket(kPassword, reply);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->data, Bytes{'c'});
  EXPECT_NE(udp_echo_.last_sender(), "127.0.0.1:" + std::to_string(ntohs(first.sin_port)));
}

TEST_F(ServerTest, WrongPasswordClosesAfterTheFirst30BytesWithoutAReply) {
  NativeStream peer(port_, "another password");
  // Salt (12) and the sealed length (18): the server can tell from these alone.
  ASSERT_TRUE(peer.SendHello(AddressBlock(Local(tcp_echo_.port()))));
  EXPECT_TRUE(peer.ReceiveRaw(1).empty());
  EXPECT_TRUE(server_->WaitForStderr("message authentication failed", 5s)) << server_->Stderr();
  EXPECT_EQ(tcp_echo_.accepted(), 0);
}

TEST_F(ServerTest, UnreachableDestinationClosesWithoutAByte) {
  NativeStream peer(port_, kPassword);
  ASSERT_TRUE(peer.SendHello(AddressBlock(Local(FreePort()))));
  EXPECT_TRUE(peer.ReceiveRaw(1).empty());
  EXPECT_TRUE(server_->WaitForStderr("refused", 5s)) << server_->Stderr();
}

TEST_F(ServerTest, MalformedFirstFramesEndOnlyTheirConnection) {
  struct Case {
    const char* name;
    Bytes block;
  };
  const Case cases[] = {
      {"no address at all", {}},
      {"type only", {1}},
      {"unknown address type", {9, 1, 2, 3, 4, 0, 80}},
      {"name longer than its block", {3, 50, 'a', 'b', 0, 80}},
  };
  for (const auto& c : cases) {
    NativeStream peer(port_, kPassword);
    ASSERT_TRUE(peer.SendHello(c.block)) << c.name;
    EXPECT_TRUE(peer.ReceiveRaw(1).empty()) << c.name;
  }
  // The server still serves.
  NativeStream peer(port_, kPassword);
  ASSERT_TRUE(peer.SendHello(AddressBlock(Local(tcp_echo_.port()))));
  ASSERT_TRUE(peer.SendFrame(Bytes{'o', 'k'}));
  auto data = peer.ReceiveData(2);
  ASSERT_TRUE(data) << server_->Stderr();
  EXPECT_EQ(*data, (Bytes{'o', 'k'}));
}

TEST_F(ServerTest, ShortAndDamagedPacketsAreDroppedAndLogged) {
  UdpSocket app;
  ASSERT_TRUE(app.SendTo(port_, Bytes(28, 0x42)));
  EXPECT_TRUE(server_->WaitForStderr("Data length error", 5s)) << server_->Stderr();
  ASSERT_TRUE(app.SendTo(port_, SealPacket("wrong", Local(udp_echo_.port()), Bytes{1, 2, 3})));
  EXPECT_TRUE(server_->WaitForStderr("message authentication failed", 5s));
  EXPECT_TRUE(server_->Running());
}

TEST(ServerUnderLoad, RunningOutOfDescriptorsPausesAcceptingInsteadOfEnding) {
  std::uint16_t port = FreePort();
  // On two cores: each loop holds descriptors of its own.
  Process server("/usr/bin/taskset", {"-c", FirstCores(2), "/usr/bin/prlimit", "--nofile=24", "--",
                                      VEXIL_BINARY, "server", "-l", Local(port), "-p", kPassword});
  ASSERT_TRUE(WaitForTCPPort(port)) << server.Stderr();
  // A stream that ends before its first byte is closed without a reply. It comes first for
  // the sanitizer build too: the runtime's check of an object's dynamic type opens a pipe the
  // first time it meets a type, so the server must meet this end of a stream while it still
  // has descriptors (the idle streams below end while it has none).
  int quiet = ConnectTCP(port);
  ASSERT_GE(quiet, 0);
  ::shutdown(quiet, SHUT_WR);
  char byte;
  EXPECT_EQ(::recv(quiet, &byte, 1, 0), 0);
  ::close(quiet);
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(ConnectTCP(port));
  EXPECT_TRUE(server.WaitForStderr("Too many open files", 10s)) << server.Stderr();
  for (int fd : idle) ::close(fd);
  // The listener survived: once descriptors are free again, a stream is served.
  TcpEcho echo;
  NativeStream peer(port, kPassword);
  ASSERT_TRUE(peer.SendHello(AddressBlock(Local(echo.port()))));
  ASSERT_TRUE(peer.SendFrame(Bytes{'u', 'p'}));
  auto data = peer.ReceiveData(2);
  ASSERT_TRUE(data) << server.Stderr();
  EXPECT_TRUE(server.Running());
}

TEST(ServersCommand, RunsOneServerPerEntry) {
  std::uint16_t a = FreePort(), b = FreePort();
  Process servers(VEXIL_BINARY, {"servers", "-l", Local(a) + " first", "-l", Local(b) + " second"});
  ASSERT_TRUE(WaitForTCPPort(a)) << servers.Stderr();
  ASSERT_TRUE(WaitForTCPPort(b)) << servers.Stderr();
  TcpEcho echo;
  for (auto [port, password] : {std::pair{a, "first"}, std::pair{b, "second"}}) {
    NativeStream peer(port, password);
    ASSERT_TRUE(peer.SendHello(AddressBlock(Local(echo.port()))));
    ASSERT_TRUE(peer.SendFrame(Bytes{'h', 'i'}));
    auto data = peer.ReceiveData(2);
    ASSERT_TRUE(data) << password << ": " << servers.Stderr();
  }
}

}  // namespace
}  // namespace e2e
