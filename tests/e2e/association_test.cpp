// The life of a UDP ASSOCIATE control connection through the real client and server: it lasts
// as long as its exchange, whatever the timing of the first datagrams, and the deadline a
// connection gets when it is accepted does not cut it short.
#include <poll.h>

#include <gtest/gtest.h>

#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/socks5_peer.h"
#include "tests/e2e/support/udp_socket.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kPassword = "association";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A server and a client with the given extra client flags.
struct Pair {
  explicit Pair(const std::vector<std::string>& client_flags) {
    server_port = FreePort();
    server = std::make_unique<Process>(
        VEXIL_BINARY, std::vector<std::string>{"server", "-l", Local(server_port), "-p", kPassword,
                                               "--udpDeadline", "2"});
    if (!WaitForTCPPort(server_port)) throw std::runtime_error("server: " + server->Stderr());
    socks_port = FreePort();
    std::vector<std::string> args{"client", "-l", Local(socks_port), "-i", "127.0.0.1", "-s",
                                  Local(server_port), "-p", kPassword};
    args.insert(args.end(), client_flags.begin(), client_flags.end());
    client = std::make_unique<Process>(VEXIL_BINARY, args);
    if (!WaitForTCPPort(socks_port)) throw std::runtime_error("client: " + client->Stderr());
  }
  std::string Logs() const { return "server: " + server->Stderr() + "\nclient: " + client->Stderr(); }

  std::uint16_t server_port = 0, socks_port = 0;
  std::unique_ptr<Process> server, client;
};

// The peer has closed the connection (it never sends anything else on it).
bool ClosedNow(const Socks5Peer& control) {
  pollfd p{control.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

Bytes DatagramTo(std::uint16_t port, const std::string& payload) {
  Bytes d{0, 0, 0};
  Bytes block = IPv4Block("127.0.0.1", port);
  d.insert(d.end(), block.begin(), block.end());
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

// The C library's resolver sends its A and AAAA queries back to back from one port: the second
// must join the first one's exchange, not open an orphan whose end would release the
// association while it is in use.
TEST(Association, BackToBackDatagramsKeepTheAssociationForItsWholeUse) {
  Pair pair({"--udpDeadline", "2", "--udpSessionTime", "60"});
  UdpEcho echo;
  UdpSocket app;
  Socks5Peer control(pair.socks_port);
  ASSERT_TRUE(control.Greet());
  ASSERT_EQ(control.Request(3, "127.0.0.1", app.port()).size(), 10u) << pair.Logs();

  ASSERT_TRUE(app.SendTo(pair.socks_port, DatagramTo(echo.port(), "A?")));
  ASSERT_TRUE(app.SendTo(pair.socks_port, DatagramTo(echo.port(), "AAAA?")));
  EXPECT_FALSE(app.Receive().empty()) << pair.Logs();
  EXPECT_FALSE(app.Receive().empty()) << pair.Logs();
  std::string first_sender = echo.last_sender();

  // Steady traffic for more than twice the UDP deadline.
  auto until = Clock::now() + 5s;
  while (Clock::now() < until) {
    std::this_thread::sleep_for(500ms);
    ASSERT_FALSE(ClosedNow(control)) << "the association ended while in use\n" << pair.Logs();
    ASSERT_TRUE(app.SendTo(pair.socks_port, DatagramTo(echo.port(), "again")));
    ASSERT_FALSE(app.Receive().empty()) << pair.Logs();
  }
  EXPECT_EQ(echo.last_sender(), first_sender) << "the flow moved to another exchange";
}

TEST(Association, AcceptDeadlineDoesNotCutThePortZeroHoldShort) {
  Pair pair({"--tcpDeadline", "1", "--udpSessionTime", "3"});
  Socks5Peer control(pair.socks_port, 10000);
  ASSERT_TRUE(control.Greet());
  auto started = Clock::now();
  ASSERT_EQ(control.Request(3, "0.0.0.0", 0).size(), 10u) << pair.Logs();
  EXPECT_TRUE(control.Closed());
  auto held = Clock::now() - started;
  EXPECT_GE(held, 2800ms);
  EXPECT_LT(held, 6s);
}

}  // namespace
}  // namespace e2e
