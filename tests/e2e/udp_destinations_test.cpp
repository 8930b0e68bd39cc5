// One application UDP socket that sends to two hosts (a resolver asking two servers, ICE, a
// DHT node, a game) through each SOCKS5 front: every datagram reaches the host it names, and
// every answer comes back naming the host that sent it, through vexil's own clients and
// servers, the raw SOCKS5 server, and shadowsocks-libev's ss-local in front of ssserver.
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/socks5_peer.h"
#include "tests/e2e/support/udp_socket.h"

namespace e2e {
namespace {

const std::string kPassword = "udp-destinations-secret";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

struct Front {
  std::string name;
  // Starts the front (and its server) into `processes`; returns the SOCKS5 port.
  std::function<std::uint16_t(std::vector<std::unique_ptr<Process>>&)> start;
};
void PrintTo(const Front& front, std::ostream* os) { *os << front.name; }

// A vexil server of `server` and a vexil client of `client` in front of it.
std::function<std::uint16_t(std::vector<std::unique_ptr<Process>>&)> VexilPair(
    std::string server, std::string client) {
  return [server, client](std::vector<std::unique_ptr<Process>>& processes) {
    std::uint16_t server_port = FreePort(), port = FreePort();
    processes.push_back(
        StartServing(VEXIL_BINARY, {server, "-l", Local(server_port), "-p", kPassword}, server_port));
    if (!WaitForUDPPort(server_port)) throw std::runtime_error("no UDP socket on the server");
    processes.push_back(StartServing(VEXIL_BINARY,
                                     {client, "-l", Local(port), "-i", "127.0.0.1", "-s",
                                      Local(server_port), "-p", kPassword},
                                     port));
    return port;
  };
}

const Front kFronts[] = {
    {"ClientWithServer", VexilPair("server", "client")},
    {"StreamClientWithStreamServer", VexilPair("streamserver", "streamclient")},
    {"SSClientWithSSServer", VexilPair("ssserver", "ssclient")},
    {"Socks5Server",
     [](std::vector<std::unique_ptr<Process>>& processes) {
       std::uint16_t port = FreePort();
       processes.push_back(
           StartServing(VEXIL_BINARY, {"socks5", "-l", Local(port), "-i", "127.0.0.1"}, port));
       return port;
     }},
    {"SsLocalWithSSServer",
     [](std::vector<std::unique_ptr<Process>>& processes) {
       std::uint16_t server_port = FreePort(), port = FreePort();
       processes.push_back(StartServing(
           VEXIL_BINARY, {"ssserver", "-l", Local(server_port), "-p", kPassword}, server_port));
       if (!WaitForUDPPort(server_port)) throw std::runtime_error("no UDP socket on the server");
       processes.push_back(StartServing("/usr/bin/ss-local",
                                        {"-s", "127.0.0.1", "-p", std::to_string(server_port),
                                         "-b", "127.0.0.1", "-l", std::to_string(port), "-k",
                                         kPassword, "-m", "aes-256-cfb", "-u"},
                                        port));
       return port;
     }},
};

class UdpDestinations : public ::testing::TestWithParam<Front> {};

TEST_P(UdpDestinations, EachDatagramReachesTheHostItNamesAndEachAnswerNamesItsSender) {
  std::vector<std::unique_ptr<Process>> processes;
  std::uint16_t socks = GetParam().start(processes);
  auto logs = [&] {
    std::string all;
    for (const auto& p : processes) all += p->Stderr();
    return all;
  };
  UdpEcho first, second;
  UdpSocket app;
  Socks5Peer control(socks);
  ASSERT_TRUE(control.Greet());
  Bytes reply = control.Request(3, "127.0.0.1", app.port());
  ASSERT_EQ(reply.size(), 10u) << logs();
  ASSERT_EQ(reply[1], 0) << logs();
  std::uint16_t relay = std::uint16_t(reply[8] << 8 | reply[9]);

  // Back and forth between the two hosts, from the one application socket.
  std::string seen_sender;
  for (int round = 0; round < 3; ++round) {
    for (const UdpEcho* host : {&first, &second}) {
      const std::string payload = "round " + std::to_string(round) + " to " +
                                  std::to_string(host->port());
      ASSERT_TRUE(app.SendTo(relay, Socks5Datagram("127.0.0.1", host->port(), payload)));
      Bytes in = app.Receive();
      ASSERT_FALSE(in.empty()) << payload << " got no answer\n" << logs();
      // The answer's header names the host that answered, which is the one addressed.
      Bytes header = Socks5Datagram("127.0.0.1", host->port(), "");
      ASSERT_GE(in.size(), header.size()) << logs();
      EXPECT_EQ(Bytes(in.begin(), in.begin() + std::ptrdiff_t(header.size())), header)
          << payload;
      EXPECT_EQ(std::string(in.begin() + std::ptrdiff_t(header.size()), in.end()), payload);
      // The host saw one source port for the application, whatever the host.
      if (seen_sender.empty()) seen_sender = host->last_sender();
      EXPECT_EQ(host->last_sender(), seen_sender) << payload;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fronts, UdpDestinations, ::testing::ValuesIn(kFronts),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
