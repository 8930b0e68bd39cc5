// Bytes an application sends right behind its request, before any reply, are the relay's first
// bytes: they reach the destination intact and in order, through the SOCKS5 front and through
// a CONNECT of the HTTP front, for each client with its own server.
#include <gtest/gtest.h>

#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/socks5_peer.h"

namespace e2e {
namespace {

const std::string kPassword = "early data";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Byte i is i * 31 + 7 cut to eight bits: 7, 38, 69, and at i = 9, where 286 wraps, 30. Since 31
// is odd, all 256 values occur before the pattern repeats, so lost or swapped bytes show in a
// comparison.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 31 + 7);
  return b;
}

// Both strings are passed to the binary as its first argument, and the client's also names the
// test instance.
struct Pair {
  const char* server;
  const char* client;
};

const Pair kPairs[] = {
    {"server", "client"},
    {"streamserver", "streamclient"},
    {"ssserver", "ssclient"},
};

class EarlyData : public ::testing::TestWithParam<Pair> {
 protected:
  void SetUp() override {
    server_port_ = FreePort();
    server_ = std::make_unique<Process>(
        VEXIL_BINARY,
        std::vector<std::string>{GetParam().server, "-l", Local(server_port_), "-p", kPassword});
    // Clients are pointed at this port, so the server has to accept connections before a test body
    // starts one.
    ASSERT_TRUE(WaitForTCPPort(server_port_)) << server_->Stderr();
  }
  // Needs the server port chosen in SetUp. It throws because gtest's ASSERT macros work only in
  // functions that return void.
  std::unique_ptr<Process> Client(bool http, std::uint16_t port) {
    std::vector<std::string> args{GetParam().client, "-l", Local(port), "-i", "127.0.0.1", "-s",
                                  Local(server_port_), "-p", kPassword};
    if (http) args.push_back("--http");
    auto p = std::make_unique<Process>(VEXIL_BINARY, args);
    if (!WaitForTCPPort(port)) throw std::runtime_error("client: " + p->Stderr());
    return p;
  }
  std::uint16_t server_port_ = 0;
  std::unique_ptr<Process> server_;
};

TEST_P(EarlyData, BehindASocks5RequestReachesTheDestination) {
  TcpEcho echo;
  std::uint16_t port = FreePort();
  auto client = Client(false, port);
  for (std::size_t size : {std::size_t(1), std::size_t(700), std::size_t(20000)}) {
    SCOPED_TRACE(size);
    Socks5Peer app(port);
    // Greeting, request and data in one send, before either reply.
    Bytes all{5, 1, 0};
    Bytes request{5, 1, 0};
    // Seven bytes for an IPv4 destination: type, four of address, two of port. With the three
    // before it the request is 10 bytes, so the data starts at offset 13 of the send.
    Bytes block = IPv4Block("127.0.0.1", echo.port());
    request.insert(request.end(), block.begin(), block.end());
    all.insert(all.end(), request.begin(), request.end());
    Bytes data = Pattern(size);
    all.insert(all.end(), data.begin(), data.end());
    ASSERT_TRUE(app.Send(all));
    // Replies and echoed data share one stream, so each read takes an exact length: two bytes here
    // (version 5, no authentication), then ten.
    EXPECT_EQ(app.Receive(2), (Bytes{5, 0}));
    Bytes reply = app.Receive(10);
    // Stops here on a short reply, since the next check indexes into it.
    ASSERT_EQ(reply.size(), 10u) << client->Stderr();
    EXPECT_EQ(reply[1], 0);
    EXPECT_EQ(app.Receive(data.size()), data) << client->Stderr() << server_->Stderr();
  }
}

TEST_P(EarlyData, BehindAConnectHeadReachesTheDestination) {
  TcpEcho echo;
  std::uint16_t port = FreePort();
  auto client = Client(true, port);
  // Compared in full, and its length also sets where the echoed data begins.
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  for (std::size_t size : {std::size_t(1), std::size_t(700), std::size_t(20000)}) {
    SCOPED_TRACE(size);
    Socks5Peer app(port);  // a raw connection
    // The blank line ends the head; whatever follows it in the same send is relay data.
    std::string head = "CONNECT " + Local(echo.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    Bytes all(head.begin(), head.end());
    Bytes data = Pattern(size);
    all.insert(all.end(), data.begin(), data.end());
    ASSERT_TRUE(app.Send(all));
    Bytes answer = app.Receive(established.size());
    EXPECT_EQ(std::string(answer.begin(), answer.end()), established) << client->Stderr();
    EXPECT_EQ(app.Receive(data.size()), data) << client->Stderr() << server_->Stderr();
  }
}

INSTANTIATE_TEST_SUITE_P(EachClient, EarlyData, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                           // gtest accepts only letters, digits and underscores here, and each
                           // name must be unique.
                           std::string name = info.param.client;
                           return name;
                         });

}  // namespace
}  // namespace e2e
