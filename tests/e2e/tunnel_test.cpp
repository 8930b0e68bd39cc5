// The real `vexil tunnel` in front of the real `vexil server`, forwarding a local port to a
// local DNS server (dnsmasq): a query over UDP and over TCP gets its bare answer back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/log_wait.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/udp_socket.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const std::string kPassword = "tunnel secret";
const std::string kDnsmasq = "/usr/sbin/dnsmasq";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A query for the A record of example.test with the given id.
Bytes Query(std::uint16_t id) {
  Bytes q{std::uint8_t(id >> 8), std::uint8_t(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  for (const std::string label : {"example", "test"}) {
    q.push_back(std::uint8_t(label.size()));
    q.insert(q.end(), label.begin(), label.end());
  }
  q.insert(q.end(), {0, 0, 1, 0, 1});
  return q;
}

// A bare DNS answer to Query(id): same id, a response, one answer, ending in 10.1.2.3.
void ExpectAnswer(const Bytes& answer, std::uint16_t id) {
  ASSERT_GE(answer.size(), 16u);
  EXPECT_EQ(answer[0], std::uint8_t(id >> 8));
  EXPECT_EQ(answer[1], std::uint8_t(id));
  EXPECT_TRUE(answer[2] & 0x80) << "a response";
  EXPECT_EQ(answer[7], 1) << "one answer";
  EXPECT_EQ(Bytes(answer.end() - 4, answer.end()), (Bytes{10, 1, 2, 3}));
}

// One query over TCP (two-byte length in front, both ways); the answer without its length.
Bytes AskOverTCP(std::uint16_t port, const Bytes& query) {
  int fd = ConnectTCP(port);
  if (fd < 0) return {};
  Bytes framed{std::uint8_t(query.size() >> 8), std::uint8_t(query.size())};
  framed.insert(framed.end(), query.begin(), query.end());
  Bytes answer;
  std::uint8_t len[2];
  if (::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) == ssize_t(framed.size()) &&
      ::recv(fd, len, 2, MSG_WAITALL) == 2) {
    answer.resize(std::size_t(len[0]) << 8 | len[1]);
    ssize_t n = ::recv(fd, answer.data(), answer.size(), MSG_WAITALL);
    answer.resize(n > 0 ? std::size_t(n) : 0);
  }
  ::close(fd);
  return answer;
}

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dns_port_ = FreePort();
    // Answers example.test itself and nothing else; no upstream, no files of the machine.
    dns_ = StartServing(kDnsmasq,
                        {"--keep-in-foreground", "--conf-file=/dev/null", "--pid-file=",
                         "--port=" + std::to_string(dns_port_), "--listen-address=127.0.0.1",
                         "--bind-interfaces", "--no-resolv", "--no-hosts",
                         "--address=/example.test/10.1.2.3", "--log-facility=-", "--log-queries"},
                        dns_port_);
    server_port_ = FreePort();
    server_ = StartServing(VEXIL_BINARY, {"server", "-l", Local(server_port_), "-p", kPassword},
                           server_port_);
    ASSERT_TRUE(WaitForUDPPort(server_port_) && WaitForUDPPort(dns_port_)) << Logs();
  }

  std::unique_ptr<Process> StartTunnel(const std::string& to, std::uint16_t port) {
    auto tunnel = StartServing(VEXIL_BINARY,
                               {"tunnel", "-l", Local(port), "-t", to, "-s", Local(server_port_),
                                "-p", kPassword, "--udpDeadline", "5"},
                               port);
    if (!WaitForUDPPort(port)) throw std::runtime_error("no UDP socket: " + tunnel->Stderr());
    return tunnel;
  }

  std::string Logs() const {
    return "dnsmasq: " + dns_->Stderr() + dns_->Stdout() + "\nserver: " + server_->Stderr();
  }

  std::uint16_t dns_port_ = 0, server_port_ = 0;
  std::unique_ptr<Process> dns_, server_;
};

TEST_F(TunnelTest, DnsQueryOverUdpAndOverTcpGetsTheBareAnswer) {
  std::uint16_t port = FreePort();
  auto tunnel = StartTunnel(Local(dns_port_), port);
  std::string logs = tunnel->Stderr() + Logs();

  UdpSocket client;
  ASSERT_TRUE(client.SendTo(port, Query(0x1234)));
  Bytes answer = client.Receive();
  ExpectAnswer(answer, 0x1234);
  // A second query of the same client goes through the same exchange.
  ASSERT_TRUE(client.SendTo(port, Query(0x4321)));
  ExpectAnswer(client.Receive(), 0x4321);

  ExpectAnswer(AskOverTCP(port, Query(0x0707)), 0x0707);
  EXPECT_EQ(LogTexts(tunnel->Stderr()),
            std::vector<std::string>{"tunnel listening on " + Local(port) + ", TCP and UDP"});
  EXPECT_TRUE(dns_->WaitForStdout("query[A] example.test from 127.0.0.1", 1s) ||
              dns_->WaitForStderr("query[A] example.test from 127.0.0.1", 1s))
      << Logs();
}

// A name as the destination reaches the server unresolved and is looked up there.
TEST_F(TunnelTest, DestinationNameIsResolvedByTheServer) {
  std::uint16_t port = FreePort();
  auto tunnel = StartTunnel("localhost:" + std::to_string(dns_port_), port);
  ExpectAnswer(AskOverTCP(port, Query(0x0101)), 0x0101);
  UdpSocket client;
  ASSERT_TRUE(client.SendTo(port, Query(0x0202)));
  ExpectAnswer(client.Receive(), 0x0202);
}

// A destination without a port: the tunnel runs, and each connection and datagram fails with
// the error in the log.
TEST_F(TunnelTest, DestinationWithoutPortFailsEachConnectionAndDatagram) {
  std::uint16_t port = FreePort();
  auto tunnel = StartTunnel("127.0.0.1", port);
  EXPECT_EQ(Exchange(port, "hello").value_or("?"), "");
  UdpSocket client;
  ASSERT_TRUE(client.SendTo(port, Query(1)));
  // One error for the connection and one for the datagram; they may land in either order.
  EXPECT_TRUE(tunnel->WaitForStderr("missing port", 5s, 2)) << tunnel->Stderr();
  EXPECT_TRUE(tunnel->Running());
}

// A stream through the tunnel to an echo server: bytes come back unchanged, several frames'
// worth, and the tunnel's close passes through.
TEST_F(TunnelTest, StreamToAnEchoServerIsByteExact) {
  TcpEcho echo;
  std::uint16_t port = FreePort();
  auto tunnel = StartTunnel(Local(echo.port()), port);
  std::string data(200000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 ^ (i >> 10));
  int fd = ConnectTCP(port);
  ASSERT_GE(fd, 0);
  std::thread writer([&] { ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); });
  std::string back(data.size(), '\0');
  ssize_t n = ::recv(fd, back.data(), back.size(), MSG_WAITALL);
  writer.join();
  ::close(fd);
  EXPECT_EQ(n, ssize_t(data.size())) << tunnel->Stderr() << Logs();
  EXPECT_TRUE(back == data);
}

}  // namespace
}  // namespace e2e
