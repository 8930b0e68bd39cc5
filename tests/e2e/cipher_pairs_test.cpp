// The stream and Shadowsocks variants end to end: each client in front of each server it can
// use, shadowsocks-libev's ss-local and ss-server among them (aes-256-cfb, same password),
// driven by curl and by the test's own SOCKS5 peer.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>

#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/origin.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/socks5_peer.h"
#include "tests/e2e/support/udp_socket.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kPassword = "a-shared-secret";  // no space: streamservers takes it in an entry
const std::string kCurl = "/usr/bin/curl";
const std::string kSSLocal = "/usr/bin/ss-local";
const std::string kSSServer = "/usr/bin/ss-server";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

struct Command {
  std::string binary;
  std::vector<std::string> args;
};

Command Vexil(std::vector<std::string> args) { return {VEXIL_BINARY, std::move(args)}; }

// A vexil client command in front of the server on `server`, listening on `port`.
std::function<Command(std::uint16_t, std::uint16_t, bool)> VexilClient(std::string command) {
  return [command](std::uint16_t port, std::uint16_t server, bool http) {
    Command c = Vexil({command, "-l", Local(port), "-i", "127.0.0.1", "-s", Local(server), "-p",
                       kPassword, "--udpSessionTime", "1", "--udpDeadline", "1"});
    if (http) c.args.push_back("--http");
    return c;
  };
}

struct Pair {
  std::string name;
  std::function<Command(std::uint16_t port)> server;
  std::function<Command(std::uint16_t port, std::uint16_t server, bool http)> client;
  bool http;  // the client has an HTTP front
};

const Pair kPairs[] = {
    {"SsLocalInFrontOfSSServer",
     [](std::uint16_t port) {
       return Vexil({"ssserver", "-l", Local(port), "-p", kPassword});
     },
     [](std::uint16_t port, std::uint16_t server, bool) {
       return Command{kSSLocal,
                      {"-s", "127.0.0.1", "-p", std::to_string(server), "-b", "127.0.0.1", "-l",
                       std::to_string(port), "-k", kPassword, "-m", "aes-256-cfb", "-u"}};
     },
     false},
    {"SSClientInFrontOfSsServer",
     [](std::uint16_t port) {
       return Command{kSSServer,
                      {"-s", "127.0.0.1", "-p", std::to_string(port), "-k", kPassword, "-m",
                       "aes-256-cfb", "-u"}};
     },
     VexilClient("ssclient"), true},
    {"SSClientWithSSServer",
     [](std::uint16_t port) {
       return Vexil({"ssserver", "-l", Local(port), "-p", kPassword});
     },
     VexilClient("ssclient"), true},
    {"StreamClientWithStreamServer",
     [](std::uint16_t port) {
       return Vexil({"streamserver", "-l", Local(port), "-p", kPassword});
     },
     VexilClient("streamclient"), true},
    {"StreamClientWithStreamServers",
     [](std::uint16_t port) {
       return Vexil({"streamservers", "-l", Local(FreePort()) + " another", "-l",
                     Local(port) + " " + kPassword});
     },
     VexilClient("streamclient"), true},
};

std::string Body(std::size_t n) {
  std::string b(n, '\0');
  for (std::size_t i = 0; i < n; ++i) b[i] = char('a' + (i * 7 + i / 1000) % 26);
  return b;
}

class CipherPairTest : public ::testing::TestWithParam<Pair> {
 protected:
  // Starts the server and a client in front of it; the client's listen port.
  std::uint16_t Start(bool http) {
    std::uint16_t server_port = FreePort(), client_port = FreePort();
    Command s = GetParam().server(server_port);
    server_ = StartServing(s.binary, s.args, server_port);
    // vexil's servers open their UDP socket beside the TCP listener, not before it.
    if (s.binary == VEXIL_BINARY) {
      EXPECT_TRUE(WaitForUDPPort(server_port)) << server_->Stderr();
    }
    Command c = GetParam().client(client_port, server_port, http);
    client_ = StartServing(c.binary, c.args, client_port);
    vexil_client_ = c.binary == VEXIL_BINARY;
    return client_port;
  }
  std::string Logs() const {
    return "\nserver: " + server_->Stderr() + "\nclient: " + client_->Stderr();
  }

  std::unique_ptr<Process> server_, client_;
  bool vexil_client_ = false;
};

TEST_P(CipherPairTest, CurlThroughSocks5FetchesPagesByteExact) {
  std::uint16_t socks = Start(false);
  const std::string small = "a small page\n", large = Body(5'000'000);
  HttpOrigin page(small), big(large), closing(small, /*close_delimited=*/true);
  struct Case {
    const char* what;
    const char* mode;
    const HttpOrigin& origin;
    const std::string& body;
  } cases[] = {
      {"a page by name", "--socks5-hostname", page, small},
      {"5 MB", "--socks5", big, large},
      // Ends only when the origin's close has come through both relays.
      {"a body delimited by the close", "--socks5", closing, small},
  };
  for (const auto& c : cases) {
    auto r = RunToEnd(kCurl, {"-sS", "--max-time", "20", c.mode, Local(socks),
                              "http://localhost:" + std::to_string(c.origin.port()) + "/f"},
                      30s);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err << Logs();
    EXPECT_EQ(r.out.size(), c.body.size()) << c.what;
    EXPECT_TRUE(r.out == c.body) << c.what;
  }
}

TEST_P(CipherPairTest, UdpDatagramRoundTripThroughSocks5) {
  std::uint16_t socks = Start(false);
  UdpEcho echo;
  UdpSocket app;
  Socks5Peer control(socks);
  ASSERT_TRUE(control.Greet());
  Bytes reply = control.Request(3, "127.0.0.1", app.port());
  ASSERT_EQ(reply.size(), 10u) << Logs();
  ASSERT_EQ(reply[1], 0);
  std::uint16_t relay = std::uint16_t(reply[8] << 8 | reply[9]);

  const std::string payload = "a datagram there and back";
  ASSERT_TRUE(app.SendTo(relay, Socks5Datagram("127.0.0.1", echo.port(), payload)));
  Bytes in = app.Receive();
  ASSERT_GT(in.size(), payload.size() + 3) << Logs();
  EXPECT_EQ(Bytes(in.begin(), in.begin() + 3), (Bytes{0, 0, 0}));
  EXPECT_EQ(std::string(in.end() - payload.size(), in.end()), payload);
  // vexil's clients log the end of an exchange, here by its deadline (1 s).
  if (vexil_client_) {
    EXPECT_TRUE(client_->WaitForStderr("i/o timeout", 5s)) << Logs();
  }
}

// The pairs whose client has an HTTP front (ss-local has none).
std::vector<Pair> HttpPairs() {
  std::vector<Pair> pairs;
  for (const auto& p : kPairs) {
    if (p.http) pairs.push_back(p);
  }
  return pairs;
}

class CipherHttpPairTest : public CipherPairTest {};

TEST_P(CipherHttpPairTest, CurlThroughTheHttpFrontPlainAndConnect) {
  std::uint16_t http = Start(true);
  HttpOrigin origin("through the http front");
  std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/x";
  for (bool tunnel : {false, true}) {
    std::vector<std::string> args{"-sS", "--max-time", "10", "-x", "http://" + Local(http), url};
    if (tunnel) args.insert(args.begin(), "-p");
    auto r = RunToEnd(kCurl, args);
    EXPECT_EQ(r.status, 0) << (tunnel ? "CONNECT: " : "GET: ") << r.err << Logs();
    EXPECT_EQ(r.out, "through the http front");
  }
  auto heads = origin.heads();
  ASSERT_EQ(heads.size(), 2u);
  // Both reach the origin with an origin-form target.
  EXPECT_EQ(heads[0].rfind("GET /x HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_EQ(heads[1].rfind("GET /x HTTP/1.1\r\n", 0), 0u) << heads[1];
}

auto PairName = [](const auto& info) { return info.param.name; };
INSTANTIATE_TEST_SUITE_P(Pairs, CipherPairTest, ::testing::ValuesIn(kPairs), PairName);
INSTANTIATE_TEST_SUITE_P(Pairs, CipherHttpPairTest, ::testing::ValuesIn(HttpPairs()), PairName);

// The server's 16-byte head is the client's to drop: the application sees only the
// destination's bytes, also when the destination sends nothing at all.
TEST(SSClientWithSSServer, ApplicationReceivesNothingOfTheHead) {
  std::uint16_t server_port = FreePort(), socks = FreePort();
  auto server = StartServing(VEXIL_BINARY, {"ssserver", "-l", Local(server_port), "-p", kPassword},
                             server_port);
  auto client = StartServing(VEXIL_BINARY,
                             {"ssclient", "-l", Local(socks), "-i", "127.0.0.1", "-s",
                              Local(server_port), "-p", kPassword},
                             socks);
  TcpEcho echo;
  Socks5Peer app(socks);
  ASSERT_TRUE(app.Greet());
  ASSERT_EQ(app.Request(1, "127.0.0.1", echo.port()).size(), 10u);
  ASSERT_TRUE(app.Send({'p', 'i', 'n', 'g'}));
  EXPECT_EQ(app.Receive(4), (Bytes{'p', 'i', 'n', 'g'}));

  BoundSocket silent(SOCK_STREAM, 0, true);  // accepts, says nothing, closes
  Socks5Peer quiet(socks);
  ASSERT_TRUE(quiet.Greet());
  ASSERT_EQ(quiet.Request(1, "127.0.0.1", silent.port()).size(), 10u);
  int accepted = ::accept(silent.fd(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ::close(accepted);
  EXPECT_TRUE(quiet.Closed()) << client->Stderr();
}

// A destination that answers with an empty datagram: the server sends a packet without data,
// the client refuses it, and that ends the client's exchange, which releases the UDP ASSOCIATE
// control connection held for the application's address.
TEST(StreamClientWithStreamServer, EmptyReplyEndsTheClientsExchange) {
  std::uint16_t server_port = FreePort(), socks = FreePort();
  auto server = StartServing(
      VEXIL_BINARY, {"streamserver", "-l", Local(server_port), "-p", kPassword}, server_port);
  auto client = StartServing(VEXIL_BINARY,
                             {"streamclient", "-l", Local(socks), "-i", "127.0.0.1", "-s",
                              Local(server_port), "-p", kPassword},
                             socks);
  BoundSocket destination(SOCK_DGRAM, 0);
  timeval tv{5, 0};
  ::setsockopt(destination.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  UdpSocket app;
  Socks5Peer control(socks, 10000);
  ASSERT_TRUE(control.Greet());
  Bytes reply = control.Request(3, "127.0.0.1", app.port());
  ASSERT_EQ(reply.size(), 10u);
  ASSERT_TRUE(app.SendTo(socks, Socks5Datagram("127.0.0.1", destination.port(), "x")));

  sockaddr_in from{};
  socklen_t len = sizeof from;
  char byte;
  ASSERT_EQ(::recvfrom(destination.fd(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &len), 1)
      << server->Stderr();
  ASSERT_EQ(::sendto(destination.fd(), "", 0, 0, reinterpret_cast<sockaddr*>(&from), len), 0);
  EXPECT_TRUE(client->WaitForStderr("Data length error", 5s)) << client->Stderr();
  EXPECT_TRUE(control.Closed());
}

}  // namespace
}  // namespace e2e
