// A running SOCKS5 server with the direct handler, driven over loopback sockets: CONNECT
// relays, refusals and their log lines, UDP relaying, the association's life, credentials.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "socks5/default_handle.h"
#include "socks5/server.h"
#include "socks5/trace.h"
#include "tests/socks5/loopback.h"
#include "tests/support/hex.h"

namespace {

using namespace std::chrono_literals;
using loopback::Eventually;
using loopback::Tcp;
using loopback::Udp;
using testsupport::FromHex;

std::string PortBytes(std::uint16_t port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

const std::string kLoopbackBytes = FromHex("7f000001");

// A request for 127.0.0.1:port.
std::string RequestFor(std::uint8_t cmd, std::uint16_t port) {
  return FromHex("05") + static_cast<char>(cmd) + FromHex("00 01") + kLoopbackBytes +
         PortBytes(port);
}

// A datagram for 127.0.0.1:port.
std::string DatagramFor(std::uint16_t port, const std::string& data, std::uint8_t frag = 0) {
  return FromHex("0000") + static_cast<char>(frag) + FromHex("01") + kLoopbackBytes +
         PortBytes(port) + data;
}

struct Options {
  std::string user = {};
  std::string password = {};
  int tcpDeadline = 0;
  int udpDeadline = 1;
  int udpSessionTime = 1;
};

class ServerLoopbackTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { loopback::StartIoThreads(); }

  void TearDown() override {
    for (auto& s : servers_) s->Stop();
    for (auto& r : runs_) r.wait_for(5s);
  }

  std::shared_ptr<socks5::Server> Start(const Options& o = {},
                                        std::shared_ptr<socks5::Handler> handler = nullptr) {
    port_ = loopback::FreePort();
    std::shared_ptr<socks5::Server> s;
    auto made = asio::co_spawn(
        platform::Io(),
        socks5::Server::NewClassicServer("127.0.0.1:" + std::to_string(port_), "127.0.0.1",
                                         o.user, o.password, 60, o.tcpDeadline, o.udpDeadline,
                                         o.udpSessionTime, s),
        asio::use_future);
    if (auto ec = made.get()) throw std::runtime_error("NewClassicServer: " + ec.message());
    runs_.push_back(asio::co_spawn(platform::Io(), s->Run(std::move(handler)), asio::use_future));
    if (!Eventually([&] { return s->Listening(); })) throw std::runtime_error("not listening");
    servers_.push_back(s);
    return s;
  }

  // A control connection that negotiated (no authentication, or the given credentials).
  Tcp Greeted(const std::string& user = "", const std::string& password = "") {
    Tcp c(port_);
    EXPECT_TRUE(c.Ok());
    if (user.empty()) {
      c.Send(FromHex("05 01 00"));
      EXPECT_EQ(c.Recv(2), FromHex("05 00"));
    } else {
      c.Send(FromHex("05 01 02 01") + static_cast<char>(user.size()) + user +
             static_cast<char>(password.size()) + password);
      EXPECT_EQ(c.Recv(4), FromHex("05 02 01 00"));
    }
    return c;
  }

  // Sends UDP ASSOCIATE declaring 127.0.0.1:declared_port and checks the announced address.
  void Associate(Tcp& c, std::uint16_t declared_port) {
    c.Send(RequestFor(socks5::CmdUDP, declared_port));
    EXPECT_EQ(c.Recv(10), FromHex("05 00 00 01") + kLoopbackBytes + PortBytes(port_));
  }

  std::uint16_t port_ = 0;
  std::vector<std::shared_ptr<socks5::Server>> servers_;
  std::vector<std::future<std::error_code>> runs_;
};

TEST_F(ServerLoopbackTest, ConnectRepliesWithTheOutgoingAddressAndRelaysBothWays) {
  loopback::TcpEcho echo;
  Start();
  Tcp c = Greeted();
  c.Send(RequestFor(socks5::CmdConnect, echo.Port()));
  std::string reply = c.Recv(10);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply.substr(0, 8), FromHex("05 00 00 01") + kLoopbackBytes);
  ASSERT_TRUE(Eventually([&] { return echo.Peers().size() == 1; }));
  EXPECT_EQ(reply.substr(8), PortBytes(echo.Peers()[0]));

  std::string chunk(16 * 1024, 'x');
  for (int i = 0; i < 16; ++i) {
    chunk[0] = static_cast<char>('a' + i);
    ASSERT_TRUE(c.Send(chunk));
    ASSERT_EQ(c.Recv(chunk.size()), chunk);
  }
}

TEST_F(ServerLoopbackTest, ConnectPassesTheRemotesEndOfStreamOn) {
  loopback::TcpSayAndClose remote("bye");
  Start();
  Tcp c = Greeted();
  c.Send(RequestFor(socks5::CmdConnect, remote.Port()));
  ASSERT_EQ(c.Recv(10).size(), 10u);
  EXPECT_EQ(c.Recv(3), "bye");
  EXPECT_TRUE(c.ClosedByPeer());
}

TEST_F(ServerLoopbackTest, ConnectToAClosedPortIsAnsweredHostUnreachable) {
  // Bound but not listening: connecting is refused, and the port stays ours.
  loopback::Fd closed = loopback::Bound(SOCK_STREAM, "127.0.0.1", 0);
  std::uint16_t port = loopback::LocalPort(closed.get());
  Start();
  const struct {
    const char* name;
    std::string request;
    std::string reply;
  } cases[] = {
      {"IPv4", RequestFor(socks5::CmdConnect, port), FromHex("05 04 00 01 00000000 0000")},
      {"IPv6", FromHex("05 01 00 04 00000000000000000000000000000001") + PortBytes(port),
       FromHex("05 04 00 04 00000000000000000000000000000000 0000")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tcp conn = Greeted();
    conn.Send(c.request);
    EXPECT_EQ(conn.Recv(c.reply.size()), c.reply);
    EXPECT_TRUE(conn.ClosedByPeer());
  }
}

TEST_F(ServerLoopbackTest, RefusalsAnswerLogAndClose) {
  const std::string zeros = FromHex("00000000 0000");
  const struct {
    const char* name;
    Options options;
    std::string sent;
    std::string answer;
    std::string logged;
  } cases[] = {
      {"method 2 offered to a server without credentials", {}, FromHex("05 01 02"),
       FromHex("05 ff"), "No acceptable method"},
      {"wrong password", {.user = "user", .password = "secret"},
       FromHex("05 02 00 02 01 04") + "user" + FromHex("05") + "wrong", FromHex("05 02 01 01"),
       "Invalid Username or Password for Auth"},
      {"BIND", {}, FromHex("05 01 00") + RequestFor(socks5::CmdBind, 80),
       FromHex("05 00 05 07 00 01") + zeros, "Unsupport Command"},
      {"version 4", {}, FromHex("05 01 00 04 01 00 01") + kLoopbackBytes + PortBytes(80),
       FromHex("05 00"), "Invalid Version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.options);
    testing::internal::CaptureStderr();
    Tcp conn(port_);
    conn.Send(c.sent);
    std::string answer = conn.Recv(c.answer.size() + 1, 1000ms);  // nothing beyond the answer
    bool closed = conn.ClosedByPeer();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(closed);
    EXPECT_NE(log.find(" " + c.logged + "\n"), std::string::npos) << log;
  }
}

TEST_F(ServerLoopbackTest, AssociationWithPort0IsHeldForTheSessionTime) {
  Start({.udpSessionTime = 1});
  Tcp c = Greeted();
  c.Send(FromHex("05 03 00 01 00000000 0000"));
  EXPECT_EQ(c.Recv(10), FromHex("05 00 00 01") + kLoopbackBytes + PortBytes(port_));
  EXPECT_FALSE(c.ClosedByPeer(300ms));
  EXPECT_TRUE(c.ClosedByPeer(5s));
}

TEST_F(ServerLoopbackTest, DatagramsGoWhereEachNamesFromOnePortAndRepliesNameTheirSender) {
  loopback::UdpEcho first, second;
  Start();
  Udp client;
  client.SendTo(DatagramFor(first.Port(), "ping"), port_);
  EXPECT_EQ(client.Recv(), DatagramFor(first.Port(), "ping"));
  // The exchange lives: a datagram for another destination goes there, from the same port.
  client.SendTo(DatagramFor(second.Port(), "pong"), port_);
  EXPECT_EQ(client.Recv(), DatagramFor(second.Port(), "pong"));
  auto to_first = first.Received(), to_second = second.Received();
  ASSERT_EQ(to_first.size(), 1u);
  ASSERT_EQ(to_second.size(), 1u);
  EXPECT_EQ(to_first[0].data, "ping");
  EXPECT_EQ(to_second[0].data, "pong");
  EXPECT_EQ(to_first[0].from_port, to_second[0].from_port);
}

TEST_F(ServerLoopbackTest, FragmentsAndMalformedDatagramsAreLoggedAndDropped) {
  loopback::UdpEcho echo;
  Start();
  const struct {
    const char* name;
    std::string datagram;
    std::string logged;
  } cases[] = {
      {"FRAG 1", DatagramFor(echo.Port(), "fragment", 1), "Ignore frag 1"},
      {"no payload", DatagramFor(echo.Port(), ""), "Bad Request"},
      {"ATYP 2", FromHex("0000 00 02") + kLoopbackBytes + PortBytes(echo.Port()) + "x",
       "Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    Udp client;
    client.SendTo(c.datagram, port_);
    client.SendTo(DatagramFor(echo.Port(), "whole"), port_);
    auto reply = client.Recv();
    std::this_thread::sleep_for(200ms);  // let the dropped datagram's task finish its line
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->substr(reply->size() - 5), "whole");
    EXPECT_FALSE(client.Recv(100ms));
    EXPECT_NE(log.find(" " + c.logged + "\n"), std::string::npos) << log;
  }
  for (const auto& seen : echo.Received()) EXPECT_EQ(seen.data, "whole");
}

TEST_F(ServerLoopbackTest, WithCredentialsOnlyAnAuthenticatedAssociationsAddressIsRelayed) {
  loopback::UdpEcho echo;
  Start({.user = "user", .password = "secret", .udpSessionTime = 3600});
  Udp client("127.0.0.1"), stranger("127.0.0.2");
  const std::string ask = DatagramFor(echo.Port(), "ask");

  client.SendTo(ask, port_);
  EXPECT_FALSE(client.Recv(300ms)) << "relayed before any association";

  Tcp control = Greeted("user", "secret");
  Associate(control, client.Port());
  stranger.SendTo(DatagramFor(echo.Port(), "stranger"), port_);
  client.SendTo(ask, port_);
  auto reply = client.Recv();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->substr(reply->size() - 3), "ask");
  EXPECT_FALSE(stranger.Recv(300ms));

  // Once the control connection is gone, the client's datagrams are dropped again.
  control.Close();
  EXPECT_TRUE(Eventually([&] {
    client.SendTo(ask, port_);
    return !client.Recv(200ms);
  }));
  for (const auto& seen : echo.Received()) EXPECT_EQ(seen.data, "ask");
}

TEST_F(ServerLoopbackTest, AssociationEndsWhenTheExchangeOfItsAddressEnds) {
  loopback::UdpEcho echo;
  Start({.udpDeadline = 1, .udpSessionTime = 3600});
  Udp client;
  Tcp control = Greeted();
  Associate(control, client.Port());
  client.SendTo(DatagramFor(echo.Port(), "hi"), port_);
  ASSERT_TRUE(client.Recv());
  // No more replies: the exchange ends after one idle second and wakes the control connection.
  EXPECT_TRUE(control.ClosedByPeer(5s));
}

TEST_F(ServerLoopbackTest, AssociationEndsWhenTheClientClosesTheControlConnection) {
  Start({.udpSessionTime = 3600});
  Udp client;
  const struct {
    const char* name;
    std::uint16_t declared_port;
  } cases[] = {{"port 0", 0}, {"declared address", client.Port()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tcp control = Greeted();
    control.Send(RequestFor(socks5::CmdUDP, c.declared_port));
    EXPECT_EQ(control.Recv(10).size(), 10u);
    control.Send("chatter is ignored");
    EXPECT_FALSE(control.ClosedByPeer(200ms));
    control.ShutdownWrite();
    EXPECT_TRUE(control.ClosedByPeer(5s));
  }
}

TEST_F(ServerLoopbackTest, AnExchangeEndingAfterItsWaiterLeftDoesNotBlock) {
  loopback::UdpEcho echo;
  auto server = Start({.udpDeadline = 1, .udpSessionTime = 3600});
  Udp client;
  Tcp control = Greeted();
  Associate(control, client.Port());
  control.ShutdownWrite();
  ASSERT_TRUE(control.ClosedByPeer(5s));  // the waiter has left

  // The first exchange's signal finds nobody; the second's finds the slot still taken.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    client.SendTo(DatagramFor(echo.Port(), "round"), port_);
    ASSERT_TRUE(client.Recv());
    EXPECT_TRUE(Eventually([&] { return server->UDPExchanges->Size() == 0; }));
  }
  auto seen = echo.Received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].from_port, seen[1].from_port) << "the first exchange's socket was reused";
}

TEST_F(ServerLoopbackTest, TracingLogsTheConnectAssociateAndEachUDPRelayStep) {
  loopback::TcpEcho tcp_echo;
  loopback::UdpEcho udp_echo;
  Start({.udpSessionTime = 3600});
  Udp client;
  const std::string c = "\"127.0.0.1:" + std::to_string(client.Port()) + "\"";
  const std::string remote = "\"127.0.0.1:" + std::to_string(udp_echo.Port()) + "\"";
  socks5::Debug = true;
  testing::internal::CaptureStderr();
  Tcp connect = Greeted();
  connect.Send(RequestFor(socks5::CmdConnect, tcp_echo.Port()));
  connect.Recv(10);
  Tcp control = Greeted();
  Associate(control, client.Port());
  client.SendTo(DatagramFor(udp_echo.Port(), "one"), port_);
  client.Recv();
  client.SendTo(DatagramFor(udp_echo.Port(), "two"), port_);
  client.Recv();
  std::this_thread::sleep_for(100ms);  // the reply's own line follows its sending
  std::string log = testing::internal::GetCapturedStderr();
  socks5::Debug = false;

  const std::vector<std::string> lines = {
      " Call: 127.0.0.1:" + std::to_string(tcp_echo.Port()) + "\n",
      " Client wants to start UDP talk use 127.0.0.1:" + std::to_string(client.Port()) + "\n",
      " Call udp: " + remote + "\n",
      " Created remote UDP conn for client. client: " + c + " remote: " + remote + "\n",
      " Sent UDP data to remote. client: " + c + " remote: " + remote + " data: 3 bytes\n",
      " Got UDP data from remote. client: " + c + " server: \"",
      " Sent Datagram. client: " + c + " server: \"",
      // The reply names the host that answered.
      "datagram address: " + remote + "\n",
      "remote: " + remote + " data: 3 bytes\n",
  };
  for (const auto& line : lines) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// Signals when it is handling a request, then waits for one byte from the client before it
// ends; after that wait it touches nothing of its own.
class ParkingHandler final : public socks5::Handler {
 public:
  std::promise<void> entered;

  platform::Task<std::error_code> TCPHandle(socks5::Server&, platform::Conn& conn,
                                            const socks5::Request&) override {
    entered.set_value();
    char byte = 0;
    co_return (co_await conn.ReadSome(asio::buffer(&byte, 1))).ec;
  }
  platform::Task<std::error_code> UDPHandle(socks5::Server&, const platform::udp::endpoint&,
                                            const socks5::Datagram&) override {
    co_return std::error_code{};
  }
};

// A request keeps the handler it was given to alive until it is handled, also when the
// server's handler is replaced meanwhile (a server run again with another one).
TEST_F(ServerLoopbackTest, AHandlerLivesWhileItHandlesARequest) {
  auto handler = std::make_shared<ParkingHandler>();
  std::weak_ptr<ParkingHandler> watch = handler;
  std::future<void> entered = handler->entered.get_future();
  auto server = Start({}, handler);
  handler.reset();

  Tcp c = Greeted();
  c.Send(RequestFor(socks5::CmdConnect, 9));
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
  asio::post(platform::Io(), asio::use_future([&] {
    server->Handle = std::make_shared<socks5::DefaultHandle>();
  })).get();
  EXPECT_FALSE(watch.expired()) << "the handler went while a request was in it";

  c.Send("x");
  EXPECT_TRUE(c.ClosedByPeer());
  EXPECT_TRUE(Eventually([&] { return watch.expired(); })) << "the handler outlived its request";
}

TEST_F(ServerLoopbackTest, StopEndsRun) {
  auto server = Start();
  EXPECT_FALSE(server->Stop());
  ASSERT_EQ(runs_.back().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(runs_.back().get());
  EXPECT_FALSE(server->Listening());
  runs_.pop_back();
}

}  // namespace
