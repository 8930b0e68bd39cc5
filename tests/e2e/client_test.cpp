// The real `vexil client` (SOCKS5 and HTTP fronts) in front of the real `vexil server`, driven
// by curl and by the test's own SOCKS5 peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/origin.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/socks5_peer.h"
#include "tests/e2e/support/udp_socket.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kPassword = "s3cret pass";
const std::string kCurl = "/usr/bin/curl";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::unique_ptr<Process> Start(const std::vector<std::string>& args, std::uint16_t port) {
  return StartServing(VEXIL_BINARY, args, port);
}

// Runs a real server with a real client in front of it, new for each test. The server comes first
// because the client is started with its port. The client is declared after the server, so it is
// destroyed before it.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_port_ = FreePort();
    server_ = Start({"server", "-l", Local(server_port_), "-p", kPassword}, server_port_);
    socks_port_ = FreePort();
    // The one-second `--udpSessionTime` is what the port-zero control connection test measures.
    client_ = Start({"client", "-l", Local(socks_port_), "-i", "127.0.0.1", "-s",
                     Local(server_port_), "-p", kPassword, "--udpSessionTime", "1"},
                    socks_port_);
  }

  std::string Logs() const { return "server: " + server_->Stderr() + "\nclient: " + client_->Stderr(); }

  std::uint16_t server_port_ = 0, socks_port_ = 0;
  std::unique_ptr<Process> server_, client_;
  HttpOrigin origin_{"hello through vexil\n"};
};

TEST_F(ClientTest, CurlFetchesAPageThroughSocks5WithNamesAndWithAddresses) {
  // With `--socks5-hostname` curl hands the name to the proxy; with `--socks5` it resolves the
  // name itself and sends an address. Both address forms of a SOCKS5 request are covered this way.
  for (const char* mode : {"--socks5-hostname", "--socks5"}) {
    auto r = RunToEnd(kCurl, {"-sS", "--max-time", "10", mode, Local(socks_port_),
                              "http://localhost:" + std::to_string(origin_.port()) + "/page"});
    EXPECT_EQ(r.status, 0) << mode << ": " << r.err << Logs();
    EXPECT_EQ(r.out, "hello through vexil\n") << mode;
  }
  // One head per mode: both fetches reached this origin.
  ASSERT_EQ(origin_.heads().size(), 2u);
  EXPECT_EQ(origin_.heads()[0].rfind("GET /page HTTP/1.1\r\n", 0), 0u);
}

TEST_F(ClientTest, CloseDelimitedReplyEndsAtTheOriginsClose) {
  // Nothing but the close marks the end of this body, so it has to travel back through server and
  // client. If it were lost, curl would run into `--max-time` and exit with a non-zero status.
  HttpOrigin closing("until the connection closes", /*close_delimited=*/true);
  auto r = RunToEnd(kCurl, {"-sS", "--max-time", "10", "--socks5", Local(socks_port_),
                            "http://127.0.0.1:" + std::to_string(closing.port()) + "/"});
  EXPECT_EQ(r.status, 0) << r.err << Logs();
  EXPECT_EQ(r.out, "until the connection closes");
}

TEST_F(ClientTest, LargeUploadAndDownloadArriveIntact) {
  TcpEcho echo;
  Socks5Peer app(socks_port_);
  ASSERT_TRUE(app.Greet());
  // Command 1 is CONNECT. An IPv4 reply is 10 bytes: 4 of head, 4 of address, 2 of port.
  Bytes reply = app.Request(1, "127.0.0.1", echo.port());
  ASSERT_EQ(reply.size(), 10u) << Logs();
  EXPECT_EQ(reply[1], 0);
  Bytes data(300000);
  // The shifted term changes the pattern every 512 bytes: byte 0 is 0 but byte 512 is 1. A plain
  // `i` would repeat every 256 bytes and hide a lost or swapped block; this repeats only after
  // 131072.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i ^ (i >> 9));
  // The echo sends back while the upload is still running. Writing all 300000 bytes before reading
  // could fill the buffers on the way and leave both sides waiting, so the writer has its own
  // thread.
  std::thread writer([&] { app.Send(data); });
  Bytes back = app.Receive(data.size());
  writer.join();
  EXPECT_EQ(back, data);
}

TEST_F(ClientTest, UdpAssociateRoundTripNamesTheHostThatAnswered) {
  UdpEcho echo;
  UdpSocket app;
  Socks5Peer control(socks_port_);
  ASSERT_TRUE(control.Greet());
  // Command 3 is UDP ASSOCIATE, naming the port the datagrams will come from. `control` stays in
  // scope, so its connection is held open through the exchange below.
  Bytes reply = control.Request(3, "127.0.0.1", app.port());
  ASSERT_EQ(reply.size(), 10u) << Logs();
  // Success, naming the ip flag's address and the listen port.
  EXPECT_EQ(reply, (Bytes{5, 0, 0, 1, 127, 0, 0, 1, std::uint8_t(socks_port_ >> 8),
                          std::uint8_t(socks_port_)}));

  const std::string payload = "ping over udp";
  ASSERT_TRUE(app.SendTo(socks_port_, Socks5Datagram("127.0.0.1", echo.port(), payload)));
  Bytes in = app.Receive();
  ASSERT_FALSE(in.empty()) << Logs();
  // The reply names the echo server, the host that answered.
  EXPECT_EQ(in, Socks5Datagram("127.0.0.1", echo.port(), payload));
}

TEST_F(ClientTest, ControlConnectionWithPortZeroClosesAfterTheSessionTime) {
  Socks5Peer control(socks_port_, 10000);
  ASSERT_TRUE(control.Greet());
  // Taken before the request, so the measured time covers the whole hold; the 900 ms bound below
  // leaves some slack under the full second.
  auto started = std::chrono::steady_clock::now();
  Bytes reply = control.Request(3, "0.0.0.0", 0);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 0);
  EXPECT_TRUE(control.Closed());
  // Held for udpSessionTime (1 s here), not released at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
}

TEST_F(ClientTest, RefusalsOnTheWire) {
  {  // only user name/password offered: no acceptable method
    Socks5Peer app(socks_port_);
    // Version 5, one method offered, method 2. The answer 0xff means that none is acceptable.
    ASSERT_TRUE(app.Send({5, 1, 2}));
    EXPECT_EQ(app.Receive(2), (Bytes{5, 0xff}));
    EXPECT_TRUE(app.Closed());
  }
  {  // BIND: command not supported, IPv4 zero address
    Socks5Peer app(socks_port_);
    ASSERT_TRUE(app.Greet());
    EXPECT_EQ(app.Request(2, "10.0.0.1", 80), (Bytes{5, 7, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(app.Closed());
  }
  {  // version 4: no answer at all
    Socks5Peer app(socks_port_);
    ASSERT_TRUE(app.Send({4, 1, 0, 80, 127, 0, 0, 1, 0}));
    EXPECT_TRUE(app.Receive(1).empty());
  }
  // The log lines come from another process and may lag behind the closed sockets, hence the wait.
  EXPECT_TRUE(client_->WaitForStderr("Unsupport Command", 5s)) << Logs();
  EXPECT_TRUE(client_->WaitForStderr("Invalid Version", 5s)) << Logs();
}

TEST(ClientAlone, ServerDownGivesReplyFive) {
  std::uint16_t socks = FreePort();
  // The server address is a port just found free, with nothing started on it, so the client's dial
  // fails. Code 5 in the reply is "connection refused".
  auto client = Start({"client", "-l", Local(socks), "-i", "127.0.0.1", "-s", Local(FreePort()),
                       "-p", kPassword},
                      socks);
  Socks5Peer app(socks, 15000);
  ASSERT_TRUE(app.Greet());
  EXPECT_EQ(app.Request(1, "127.0.0.1", 80), (Bytes{5, 5, 0, 1, 0, 0, 0, 0, 0, 0}));
}

// The success reply does not prove that the password was accepted. The mismatch shows only
// afterwards, when the connection ends without data and the echo has seen no connection.
TEST(ClientAlone, WrongPasswordGivesSuccessThenAClosedConnection) {
  std::uint16_t server_port = FreePort(), socks = FreePort();
  auto server = Start({"server", "-l", Local(server_port), "-p", "the right one"}, server_port);
  auto client = Start({"client", "-l", Local(socks), "-i", "127.0.0.1", "-s", Local(server_port),
                       "-p", "a wrong one"},
                      socks);
  TcpEcho echo;
  Socks5Peer app(socks);
  ASSERT_TRUE(app.Greet());
  Bytes reply = app.Request(1, "127.0.0.1", echo.port());
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 0);
  app.Send({'h', 'i'});
  EXPECT_TRUE(app.Receive(1).empty());
  EXPECT_EQ(echo.accepted(), 0);
}

class HttpFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_port_ = FreePort();
    server_ = Start({"server", "-l", Local(server_port_), "-p", kPassword}, server_port_);
    http_port_ = FreePort();
    client_ = Start({"client", "--http", "-l", Local(http_port_), "-i", "127.0.0.1", "-s",
                     Local(server_port_), "-p", kPassword},
                    http_port_);
  }
  std::string Logs() const { return "server: " + server_->Stderr() + "\nclient: " + client_->Stderr(); }

  std::uint16_t server_port_ = 0, http_port_ = 0;
  std::unique_ptr<Process> server_, client_;
  HttpOrigin origin_{"via the http front"};
};

TEST_F(HttpFrontTest, PlainGetAndConnectTunnel) {
  std::string url = "http://127.0.0.1:" + std::to_string(origin_.port()) + "/x";
  auto plain = RunToEnd(kCurl, {"-sS", "--max-time", "10", "-x", "http://" + Local(http_port_), url});
  EXPECT_EQ(plain.status, 0) << plain.err << Logs();
  EXPECT_EQ(plain.out, "via the http front");
  // `-p` makes curl open a CONNECT tunnel even for an http URL, which it would otherwise send to
  // the proxy as an ordinary request.
  auto tunnel = RunToEnd(kCurl, {"-sS", "--max-time", "10", "-p", "-x",
                                 "http://" + Local(http_port_), url});
  EXPECT_EQ(tunnel.status, 0) << tunnel.err << Logs();
  EXPECT_EQ(tunnel.out, "via the http front");
  auto heads = origin_.heads();
  // The CONNECT itself is not among the heads: it ends at the proxy, and only the GET inside the
  // tunnel reaches the origin.
  ASSERT_EQ(heads.size(), 2u);
  // The plain request reaches the origin with an origin-form target.
  EXPECT_EQ(heads[0].rfind("GET /x HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_EQ(heads[1].rfind("GET /x HTTP/1.1\r\n", 0), 0u) << heads[1];
}

TEST_F(HttpFrontTest, BadHeadsGet400NamingTheFault) {
  struct Case {
    std::string request;
    std::string log;
  };
  // The first request has no blank line, so its 2204 bytes must be refused before the head is
  // complete. The second is a complete head whose request line has two fields instead of three.
  const Case cases[] = {
      {"GET " + std::string(2200, 'a'), "HTTP header too long"},
      {"GET /only-one-space\r\n\r\n", "Invalid Request"},
  };
  for (const auto& c : cases) {
    auto reply = Exchange(http_port_, c.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << *reply;
    // The fault is the first thing in the body, right after the blank line, and the client logs
    // the same text.
    EXPECT_NE(reply->find("\r\n\r\nvexil: " + c.log + "\n"), std::string::npos) << *reply;
    EXPECT_TRUE(client_->WaitForStderr(c.log, 5s)) << Logs();
  }
}

}  // namespace
}  // namespace e2e
