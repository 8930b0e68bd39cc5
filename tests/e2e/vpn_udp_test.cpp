// UDP through the TUN engine: each flow of an application is carried over a SOCKS5 UDP
// association with `vexil client`, whose front releases the association's control connection
// after --udpSessionTime (2 s here, tests/e2e/support/vpn_hosts.h). Runs as root.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/e2e/support/inet_socket.h"
#include "tests/e2e/support/vpn_fixture.h"

namespace {

using namespace std::chrono_literals;

class VpnUdp : public e2e::VpnEngineTest {};

// A flow with traffic keeps its association, and so one source port at the destination, for
// as long as it is not idle: here one exchange a second for three times udpSessionTime.
TEST_F(VpnUdp, ExchangeEverySecondKeepsOneSourcePortPastTheSessionTime) {
  constexpr int kExchanges = 7;  // at 0, 1, ... 6 s
  road_.InClient([&] {
    e2e::InetSocket app(SOCK_DGRAM);
    app.Bind(e2e::kTunAddress, 0);
    timeval wait{3, 0};
    ::setsockopt(app.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in echo = e2e::Address(e2e::kDestination, e2e::kEchoPort);
    for (int i = 0; i < kExchanges; ++i) {
      if (i > 0) std::this_thread::sleep_for(1s);
      std::string message = "exchange " + std::to_string(i);
      ASSERT_GT(::sendto(app.get(), message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&echo),
                         sizeof echo), 0);
      char answer[64];
      ssize_t n = ::recv(app.get(), answer, sizeof answer, 0);
      EXPECT_EQ(std::string(answer, n > 0 ? std::size_t(n) : 0), message) << road_.Logs();
    }
  });
  std::vector<std::uint16_t> sources = road_.EchoSources();
  EXPECT_EQ(sources.size(), std::size_t(kExchanges));
  std::string seen;
  for (auto port : sources) {
    seen += ' ';
    seen += std::to_string(port);
  }
  EXPECT_EQ(std::set<std::uint16_t>(sources.begin(), sources.end()).size(), 1u)
      << "source ports at the destination:" << seen;
}

}  // namespace
