// An application that sends its request and then ends its side of the connection (a
// half-close: shutdown(SHUT_WR), `nc -N`, HTTP/1.0 clients) gets the whole reply, through
// every mode that relays streams, with real peers where users have them (ss-local, curl's
// ways of speaking to proxies). The destination answers only after it has read the end of the
// request, so a relay that closed both connections at the application's end loses the reply.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "tests/e2e/support/cipher_peer.h"
#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/native_peer.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/socks5_peer.h"
#include "tests/support/stream_io.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

using testsupport::ReadToEnd;
using testsupport::SendAll;

const std::string kPassword = "half-close-secret";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// How the application reaches the destination through the mode's port.
enum class Way {
  kPlain,        // the port leads to the destination (relay, tunnel)
  kSocks5,       // a SOCKS5 CONNECT
  kHttpConnect,  // an HTTP CONNECT tunnel
  kHttpPlain,    // a plain HTTP/1.0 request with an absolute URL, passed on by the proxy
};

// The mode (and whatever it needs) running; `port` is where the application connects.
struct Running {
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<Process>> processes;

  std::unique_ptr<Process>& Start(const std::string& binary, const std::vector<std::string>& args,
                                  std::uint16_t serving) {
    processes.push_back(StartServing(binary, args, serving));
    return processes.back();
  }
  // A vexil server of `kind` ("server", "streamserver", ...) on a free port; its port.
  std::uint16_t Server(const std::string& kind) {
    std::uint16_t p = FreePort();
    Start(VEXIL_BINARY, {kind, "-l", Local(p), "-p", kPassword}, p);
    return p;
  }
  // A vexil client of `kind` in front of `server`; it becomes the application's port.
  void Client(const std::string& kind, std::uint16_t server, bool http = false) {
    port = FreePort();
    std::vector<std::string> args{kind, "-l",          Local(port), "-i",      "127.0.0.1",
                                  "-s", Local(server), "-p",        kPassword};
    if (http) args.push_back("--http");
    Start(VEXIL_BINARY, args, port);
  }
  std::string Logs() const {
    std::string all;
    for (const auto& p : processes) all += p->Stderr();
    return all;
  }
};

struct Mode {
  std::string name;
  Way way;
  std::function<void(Running&, std::uint16_t destination)> start;
};
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

const Mode kModes[] = {
    {"Relay", Way::kPlain,
     [](Running& r, std::uint16_t destination) {
       r.port = FreePort();
       r.Start(VEXIL_BINARY, {"relay", "-l", Local(r.port), "-r", Local(destination)}, r.port);
     }},
    {"TunnelThroughServer", Way::kPlain,
     [](Running& r, std::uint16_t destination) {
       std::uint16_t server = r.Server("server");
       r.port = FreePort();
       r.Start(VEXIL_BINARY,
               {"tunnel", "-l", Local(r.port), "-t", Local(destination), "-s", Local(server), "-p",
                kPassword},
               r.port);
     }},
    {"ClientSocks5ThroughServer", Way::kSocks5,
     [](Running& r, std::uint16_t) { r.Client("client", r.Server("server")); }},
    {"ClientHttpConnectThroughServer", Way::kHttpConnect,
     [](Running& r, std::uint16_t) { r.Client("client", r.Server("server"), true); }},
    {"ClientHttpPlainThroughServer", Way::kHttpPlain,
     [](Running& r, std::uint16_t) { r.Client("client", r.Server("server"), true); }},
    {"StreamClientThroughStreamServer", Way::kSocks5,
     [](Running& r, std::uint16_t) { r.Client("streamclient", r.Server("streamserver")); }},
    {"SSClientThroughSSServer", Way::kSocks5,
     [](Running& r, std::uint16_t) { r.Client("ssclient", r.Server("ssserver")); }},
    {"Socks5Server", Way::kSocks5,
     [](Running& r, std::uint16_t) {
       r.port = FreePort();
       r.Start(VEXIL_BINARY, {"socks5", "-l", Local(r.port), "-i", "127.0.0.1"}, r.port);
     }},
    {"Socks5ToHttpConnect", Way::kHttpConnect,
     [](Running& r, std::uint16_t) {
       std::uint16_t socks = FreePort();
       r.Start(VEXIL_BINARY, {"socks5", "-l", Local(socks), "-i", "127.0.0.1"}, socks);
       r.port = FreePort();
       r.Start(VEXIL_BINARY, {"socks5tohttp", "-l", Local(r.port), "-s", Local(socks)}, r.port);
     }},
    {"Socks5ToHttpPlain", Way::kHttpPlain,
     [](Running& r, std::uint16_t) {
       std::uint16_t socks = FreePort();
       r.Start(VEXIL_BINARY, {"socks5", "-l", Local(socks), "-i", "127.0.0.1"}, socks);
       r.port = FreePort();
       r.Start(VEXIL_BINARY, {"socks5tohttp", "-l", Local(r.port), "-s", Local(socks)}, r.port);
     }},
};

// Reads up to and including the first CR LF CR LF.
std::string ReadHead(int fd) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  return head;
}

class HalfClose : public ::testing::TestWithParam<Mode> {};

TEST_P(HalfClose, TheRequestsEndStillGetsTheWholeReply) {
  TcpAnswerAtEnd destination;
  Running running;
  GetParam().start(running, destination.port());
  const std::string target = Local(destination.port());

  // The application's connection, up to the point where its bytes reach the destination.
  std::unique_ptr<Socks5Peer> socks;
  int fd = -1;
  std::string request = "a request that ends with the end of the stream\n";
  switch (GetParam().way) {
    case Way::kPlain:
      fd = ConnectTCP(running.port, 10s);
      break;
    case Way::kSocks5: {
      socks = std::make_unique<Socks5Peer>(running.port, 10000);
      ASSERT_TRUE(socks->Greet()) << running.Logs();
      Bytes reply = socks->Request(1, "127.0.0.1", destination.port());
      ASSERT_EQ(reply.size(), 10u) << running.Logs();
      ASSERT_EQ(reply[1], 0) << running.Logs();
      fd = socks->fd();
      break;
    }
    case Way::kHttpConnect:
      fd = ConnectTCP(running.port, 10s);
      ASSERT_TRUE(SendAll(fd, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
      ASSERT_EQ(ReadHead(fd), "HTTP/1.1 200 Connection established\r\n\r\n") << running.Logs();
      break;
    case Way::kHttpPlain:
      fd = ConnectTCP(running.port, 10s);
      request = "GET http://" + target + "/ HTTP/1.0\r\nHost: " + target + "\r\n\r\n";
      break;
  }
  ASSERT_GE(fd, 0) << running.Logs();
  ASSERT_TRUE(SendAll(fd, request));
  ::shutdown(fd, SHUT_WR);
  std::string reply = ReadToEnd(fd);
  if (!socks) ::close(fd);

  if (GetParam().way == Way::kHttpPlain) {
    // The proxy passes the head on in its own form: only the reply's size is known here.
    EXPECT_EQ(reply.rfind("got ", 0), 0u) << running.Logs();
    EXPECT_GT(reply.size(), std::size_t(1) << 20) << running.Logs();
  } else {
    EXPECT_TRUE(reply == TcpAnswerAtEnd::ReplyTo(request))
        << reply.size() << " bytes came back\n"
        << running.Logs();
  }
}

// The native server alone, spoken to by a peer of the test's: the end of the client's stream
// reaches the destination as a half-close, and the reply comes back in frames.
TEST(HalfCloseNativeServer, TheClientsEndStillGetsTheWholeReply) {
  TcpAnswerAtEnd destination;
  Running running;
  std::uint16_t server = running.Server("server");
  NativeStream client(server, kPassword, 10000);
  ASSERT_TRUE(client.SendHello(AddressBlock(Local(destination.port()))));
  std::string request = "the whole request";
  ASSERT_TRUE(client.SendFrame(Bytes(request.begin(), request.end())));
  ::shutdown(client.fd(), SHUT_WR);
  std::string expected = TcpAnswerAtEnd::ReplyTo(request);
  std::optional<Bytes> reply = client.ReceiveData(expected.size());
  ASSERT_TRUE(reply) << running.Logs();
  EXPECT_TRUE(std::string(reply->begin(), reply->end()) == expected) << running.Logs();
}

// The stream and Shadowsocks servers alone, spoken to by a peer of the test's (ss-local ends
// both directions at its application's end, so it cannot show this).
struct CipherServer {
  std::string command;
  vexil::Key (*key)(const std::string&);
  std::size_t head;  // bytes in front of the reply stream
};
void PrintTo(const CipherServer& server, std::ostream* os) { *os << server.command; }

class HalfCloseCipherServer : public ::testing::TestWithParam<CipherServer> {};

TEST_P(HalfCloseCipherServer, TheClientsEndStillGetsTheWholeReply) {
  TcpAnswerAtEnd destination;
  Running running;
  std::uint16_t server = running.Server(GetParam().command);
  CipherStream client(server, GetParam().key(kPassword), 10000);
  std::string request = "the whole request";
  Bytes hello = IPv4Block("127.0.0.1", destination.port());
  hello.insert(hello.end(), request.begin(), request.end());
  ASSERT_TRUE(client.SendHello(hello));
  client.CloseWrite();
  std::string expected = TcpAnswerAtEnd::ReplyTo(request);
  Bytes reply = client.Receive(GetParam().head + expected.size());
  ASSERT_GE(reply.size(), GetParam().head) << running.Logs();
  EXPECT_TRUE(std::string(reply.begin() + std::ptrdiff_t(GetParam().head), reply.end()) ==
              expected)
      << reply.size() << " bytes came back\n"
      << running.Logs();
}

INSTANTIATE_TEST_SUITE_P(Servers, HalfCloseCipherServer,
                         ::testing::Values(CipherServer{"streamserver", &StreamKey, 0},
                                           CipherServer{"ssserver", &SSKey, 16}),
                         [](const auto& info) { return info.param.command; });

INSTANTIATE_TEST_SUITE_P(Modes, HalfClose, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
