// The raw SOCKS5 server's forwarding mode, run in this process in front of real and scripted
// upstream SOCKS5 servers: what it passes on, what it answers its own clients, and UDP through
// the upstream's relay.
#include <gtest/gtest.h>

#include <future>

#include "tests/e2e/support/socks5_servers.h"
#include "tests/socks5/loopback.h"
#include "tests/support/hex.h"
#include "vexil/forward/socks5_server.h"

namespace {

using namespace std::chrono_literals;
using loopback::Fd;
using loopback::Tcp;
using testsupport::FromHex;

std::string PortBytes(std::uint16_t port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

const std::string kLoopback = FromHex("7f000001");

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {kDigits[b >> 4], kDigits[b & 15], ' '};
  return out;
}

class ForwardTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { loopback::StartIoThreads(); }
  void TearDown() override {
    if (server_) server_->Shutdown();
    if (run_.valid()) run_.wait_for(5s);
  }

  // A forwarding server on a free port of 127.0.0.1 in front of `upstream`.
  void Start(const std::string& upstream) {
    port_ = loopback::FreePort();
    auto made = asio::co_spawn(
        platform::Io(),
        vexil::Socks5Server::NewSocks5Server("127.0.0.1:" + std::to_string(port_), "127.0.0.1",
                                             "", "", 60, 10, 5, 2, server_),
        asio::use_future);
    ASSERT_FALSE(made.get());
    run_ = asio::co_spawn(platform::Io(), server_->ListenAndForward(upstream, "", ""),
                          asio::use_future);
    ASSERT_TRUE(loopback::Eventually([&] { return server_->Server->Listening(); }));
  }

  // A control connection that negotiated no authentication.
  Tcp Greeted() {
    Tcp c(port_);
    EXPECT_TRUE(c.Ok());
    c.Send(FromHex("05 01 00"));
    EXPECT_EQ(c.Recv(2), FromHex("05 00"));
    return c;
  }

  std::uint16_t port_ = 0;
  std::shared_ptr<vexil::Socks5Server> server_;
  std::future<std::error_code> run_;
};

TEST_F(ForwardTest, CarriesCONNECTThroughMicrosocks) {
  loopback::TcpEcho echo;
  e2e::Microsocks upstream;
  Start("127.0.0.1:" + std::to_string(upstream.port()));
  Tcp c = Greeted();
  c.Send(FromHex("05 01 00 01") + kLoopback + PortBytes(echo.Port()));
  std::string reply = c.Recv(10);
  ASSERT_EQ(reply.size(), 10u);
  // Our own end of the control connection to microsocks: a loopback address, a real port.
  EXPECT_EQ(reply.substr(0, 8), FromHex("05 00 00 01") + kLoopback);
  EXPECT_NE(reply.substr(8), FromHex("0000"));
  ASSERT_TRUE(c.Send("through microsocks"));
  EXPECT_EQ(c.Recv(18), "through microsocks");
}

// An upstream that answers with a bound address of its own choosing and records what came.
class ScriptedUpstream {
 public:
  // `answer` (hex) follows the request; empty: close right after the method reply.
  ScriptedUpstream(std::size_t request_size, std::string answer)
      : listener_(loopback::Bound(SOCK_STREAM, "127.0.0.1", 0)), request_size_(request_size),
        answer_(FromHex(answer)) {
    ::listen(listener_.get(), 1);
    thread_ = std::thread([this] { Play(); });
  }
  ~ScriptedUpstream() { Finish(); }
  std::string Address() const {
    return "127.0.0.1:" + std::to_string(loopback::LocalPort(listener_.get()));
  }
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  std::string request;             // what the server passed on after the negotiation
  std::uint16_t control_port = 0;  // the server's end of the control connection

 private:
  void Play() {
    if (!loopback::Readable(listener_.get(), 5000ms)) return;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    Fd conn(::accept(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len));
    control_port = ntohs(peer.sin_port);
    char greeting[3];
    ::recv(conn.get(), greeting, 3, MSG_WAITALL);
    if (answer_.empty()) return;
    ::send(conn.get(), "\x05\x00", 2, MSG_NOSIGNAL);
    std::string in(request_size_, '\0');
    ssize_t n = ::recv(conn.get(), in.data(), in.size(), MSG_WAITALL);
    request = in.substr(0, n > 0 ? std::size_t(n) : 0);
    ::send(conn.get(), answer_.data(), answer_.size(), MSG_NOSIGNAL);
    loopback::Readable(conn.get(), 1000ms);
  }

  Fd listener_;
  std::size_t request_size_;
  std::string answer_;
  std::thread thread_;
};

TEST_F(ForwardTest, PassesRequestsOnAndAnswersWithItsOwnAddresses) {
  const std::string elsewhere = "05 00 00 01 0a090807 1092";  // 10.9.8.7:4242
  struct Case {
    const char* name;
    std::string sent;       // after the negotiation
    std::string forwarded;  // what the upstream must get
    std::string answer;     // the upstream's reply
    // The reply the client must get; "control" stands for 127.0.0.1 and our end of the
    // control connection, "self" for 127.0.0.1 and the server's own port.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"CONNECT", "05 01 00 01 0a000001 0050", "05 01 00 01 0a000001 0050", elsewhere, "control"},
      {"UDP ASSOCIATE for a name", "05 03 00 03 09 6c6f63616c686f7374 1234", "05 03 00 01 00000000 0000",
       elsewhere, "self"},
      {"UDP ASSOCIATE for IPv6", "05 03 00 04 00000000000000000000000000000001 1234",
       "05 03 00 04 00000000000000000000000000000000 0000", elsewhere, "self"},
      {"upstream refuses", "05 01 00 01 0a000001 0050", "05 01 00 01 0a000001 0050",
       "05 05 00 01 00000000 0000", "05 05 00 01 00000000 0000"},
      {"upstream closes mid-negotiation", "05 01 00 01 0a000001 0050", "", "",
       "05 05 00 01 00000000 0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string forwarded = FromHex(c.forwarded);
    ScriptedUpstream upstream(forwarded.size(), c.answer);
    server_.reset();
    Start(upstream.Address());
    Tcp client = Greeted();
    client.Send(FromHex(c.sent));
    std::string reply = client.Recv(10);
    upstream.Finish();
    EXPECT_EQ(upstream.request, forwarded);
    std::string expected;
    if (c.expected == "control") {
      expected = FromHex("05 00 00 01") + kLoopback + PortBytes(upstream.control_port);
    } else if (c.expected == "self") {
      expected = FromHex("05 00 00 01") + kLoopback + PortBytes(port_);
    } else {
      expected = FromHex(c.expected);
    }
    EXPECT_EQ(Hex(reply), Hex(expected));
    server_->Shutdown();
    run_.wait_for(5s);
  }
}

TEST_F(ForwardTest, AnAssociationEndsWithTheUpstreamsControlConnection) {
  // The upstream closes its control connection, and its relay with it, a second after its
  // reply.
  ScriptedUpstream upstream(10, "05 00 00 01 7f000001 1092");
  Start(upstream.Address());
  Tcp client = Greeted();
  // A declared address: the hold would otherwise last until the client closes.
  client.Send(FromHex("05 03 00 01") + kLoopback + PortBytes(4242));
  EXPECT_EQ(Hex(client.Recv(10)), Hex(FromHex("05 00 00 01") + kLoopback + PortBytes(port_)));
  upstream.Finish();
  EXPECT_TRUE(client.ClosedByPeer(3000ms));
}

TEST_F(ForwardTest, RelaysUDPThroughDante) {
  loopback::UdpEcho echo;
  e2e::Dante upstream;
  Start("127.0.0.1:" + std::to_string(upstream.port()));
  loopback::Udp client;
  const std::string datagram = FromHex("000000 01") + kLoopback + PortBytes(echo.Port()) + "ping";

  // Before any association there is no relay to send to.
  testing::internal::CaptureStderr();
  client.SendTo(datagram, port_);
  EXPECT_FALSE(client.Recv(500ms));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Can not find remote udp address."), std::string::npos) << log;

  Tcp control = Greeted();
  control.Send(FromHex("05 03 00 01 00000000 0000"));
  EXPECT_EQ(control.Recv(10), FromHex("05 00 00 01") + kLoopback + PortBytes(port_));
  // The datagram left the exchange's table with the failure; this one opens a new exchange.
  client.SendTo(datagram, port_);
  auto back = client.Recv();
  ASSERT_TRUE(back) << upstream.Stderr();
  // It names the host that answered, as the upstream named it.
  EXPECT_EQ(*back, FromHex("000000 01") + kLoopback + PortBytes(echo.Port()) + "ping");
  ASSERT_EQ(echo.Received().size(), 1u);
  EXPECT_EQ(echo.Received()[0].data, "ping");
}

}  // namespace
