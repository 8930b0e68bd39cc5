// The real `vexil relay` and `vexil relays` between the test and local peers: a stream and
// datagrams pass unchanged, one socket towards the remote per client address, a name looked up
// once at start, malformed entries, and a remote that refuses.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/e2e/support/descriptors.h"
#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/log_wait.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/udp_recorder.h"
#include "tests/e2e/support/udp_socket.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = std::uint8_t((i * 131 + seed) ^ (i >> 11));
  return data;
}

// Sends `data` through 127.0.0.1:port while reading what comes back; the bytes read.
Bytes RoundTrip(std::uint16_t port, const Bytes& data) {
  int fd = ConnectTCP(port);
  if (fd < 0) return {};
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < data.size();) {
      ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
  });
  Bytes back(data.size());
  std::size_t got = 0;
  while (got < back.size()) {
    ssize_t n = ::recv(fd, back.data() + got, back.size() - got, 0);
    if (n <= 0) break;
    got += std::size_t(n);
  }
  writer.join();
  ::close(fd);
  back.resize(got);
  return back;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The payload of datagram i of client c.
std::string Label(int c, int i) {
  std::string label = std::to_string(c);
  label += '/';
  label += std::to_string(i);
  return label;
}

std::unique_ptr<Process> StartRelay(std::uint16_t port, const std::string& remote,
                                    std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"relay", "-l", Local(port), "-r", remote};
  args.insert(args.end(), extra.begin(), extra.end());
  auto relay = StartServing(VEXIL_BINARY, args, port);
  if (!WaitForUDPPort(port)) throw std::runtime_error("no UDP socket: " + relay->Stderr());
  return relay;
}

// The remote of the relay: a TCP echo and, on the same port number, a UDP echo that records
// the source port of every datagram.
struct Remote {
  TcpEcho tcp;
  UdpRecorder udp{tcp.port()};
};

TEST(Relay, CarriesSeveralMegabytesByteExactBothWays) {
  Remote remote;
  std::uint16_t port = FreePort();
  auto relay = StartRelay(port, Local(remote.tcp.port()));
  Bytes data = Pattern(8 << 20, 7);
  EXPECT_TRUE(RoundTrip(port, data) == data) << relay->Stderr();
  // Two connections at once, each its own stream.
  Bytes a = Pattern(1 << 20, 1), b = Pattern(1 << 20, 2);
  Bytes back_a, back_b;
  std::thread ta([&] { back_a = RoundTrip(port, a); });
  std::thread tb([&] { back_b = RoundTrip(port, b); });
  ta.join();
  tb.join();
  EXPECT_TRUE(back_a == a);
  EXPECT_TRUE(back_b == b);
  EXPECT_EQ(LogTexts(relay->Stderr()),
            std::vector<std::string>{"relay listening on " + Local(port) + ", TCP and UDP"});
}

// Datagrams pass unchanged, replies come back from the relay's own port, and each client
// address has one socket towards the remote: back-to-back datagrams of a new client all leave
// from one port (finding and making an exchange is one step), another client from another.
TEST(Relay, OneRemoteSocketPerClientAddress) {
  Remote remote;
  std::uint16_t port = FreePort();
  auto relay = StartRelay(port, Local(remote.tcp.port()));
  constexpr int kClients = 4, kBurst = 20;
  std::vector<std::unique_ptr<UdpSocket>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(std::make_unique<UdpSocket>());
  for (int i = 0; i < kBurst; ++i) {
    for (int c = 0; c < kClients; ++c) {
      ASSERT_TRUE(clients[c]->SendTo(port, Text(Label(c, i))));
    }
  }
  for (int c = 0; c < kClients; ++c) {
    std::set<std::string> got;
    for (int i = 0; i < kBurst; ++i) {
      Bytes in = clients[c]->Receive();
      ASSERT_FALSE(in.empty()) << "client " << c << " reply " << i << "\n" << relay->Stderr();
      got.insert(std::string(in.begin(), in.end()));
    }
    for (int i = 0; i < kBurst; ++i) {
      EXPECT_TRUE(got.count(Label(c, i))) << Label(c, i);
    }
  }
  EXPECT_EQ(remote.udp.senders().size(), std::size_t(kClients * kBurst));
  EXPECT_EQ(remote.udp.distinct_senders().size(), std::size_t(kClients));

  // Binary payload, zero bytes and a large datagram unchanged.
  UdpSocket other;
  Bytes large = Pattern(60000, 3);
  large[0] = 0;
  ASSERT_TRUE(other.SendTo(port, large));
  EXPECT_TRUE(other.Receive() == large);
  EXPECT_EQ(remote.udp.distinct_senders().size(), std::size_t(kClients + 1));
}

// The source port of the next datagram on `fd`, 0 when none comes within 5 seconds.
std::uint16_t NextSender(int fd) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[64];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  if (::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0) return 0;
  return ntohs(from.sin_port);
}

// An exchange whose remote stays silent for udpDeadline seconds ends, with the time-out in the
// log; the client's next datagram opens a new socket.
TEST(Relay, SilentExchangeEndsAndTheNextDatagramOpensANewSocket) {
  std::uint16_t silent_port = FreePort();
  BoundSocket silent(SOCK_DGRAM, silent_port);  // receives, never answers
  std::uint16_t port = FreePort();
  auto relay = StartRelay(port, Local(silent_port), {"--udpDeadline", "1"});
  UdpSocket client;
  ASSERT_TRUE(client.SendTo(port, Text("first")));
  std::uint16_t first = NextSender(silent.fd());
  ASSERT_NE(first, 0) << relay->Stderr();
  EXPECT_TRUE(relay->WaitForStderr("i/o timeout", 5s)) << relay->Stderr();
  ASSERT_TRUE(client.SendTo(port, Text("second")));
  std::uint16_t second = NextSender(silent.fd());
  ASSERT_NE(second, 0) << relay->Stderr();
  EXPECT_NE(first, second);
}

// With tcpDeadline the deadline is set once: a connection is cut that long after it was
// accepted, however busy it is.
TEST(Relay, TcpDeadlineLimitsTheWholeLifeOfABusyConnection) {
  Remote remote;
  std::uint16_t port = FreePort();
  auto relay = StartRelay(port, Local(remote.tcp.port()), {"--tcpDeadline", "2"});
  int fd = ConnectTCP(port);
  ASSERT_GE(fd, 0);
  auto started = std::chrono::steady_clock::now();
  bool cut = false;
  while (std::chrono::steady_clock::now() - started < 10s) {
    char buf[4] = {'b', 'u', 's', 'y'};
    if (::send(fd, buf, 4, MSG_NOSIGNAL) != 4 || ::recv(fd, buf, 4, MSG_WAITALL) != 4) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  auto lived = std::chrono::steady_clock::now() - started;
  ::close(fd);
  EXPECT_TRUE(cut) << relay->Stderr();
  EXPECT_GE(lived, 1500ms);
  // A new connection gets its own two seconds.
  Bytes data = Text("fresh");
  EXPECT_TRUE(RoundTrip(port, data) == data);
}

TEST(Relays, TwoEntriesInOneProcess) {
  Remote first, second;
  std::uint16_t a = FreePort(), b = FreePort();
  Process relays(VEXIL_BINARY, {"relays", "-l", Local(a) + " " + Local(first.tcp.port()),
                                "--listenremote", Local(b) + " " + Local(second.tcp.port()),
                                "--udpDeadline", "30"});
  ASSERT_TRUE(WaitForTCPPort(a)) << relays.Stderr();
  ASSERT_TRUE(WaitForTCPPort(b)) << relays.Stderr();
  ASSERT_TRUE(WaitForUDPPort(a) && WaitForUDPPort(b)) << relays.Stderr();
  Bytes data = Pattern(300000, 9);
  EXPECT_TRUE(RoundTrip(a, data) == data);
  EXPECT_TRUE(RoundTrip(b, data) == data);
  UdpSocket client;
  ASSERT_TRUE(client.SendTo(a, Text("to the first")));
  EXPECT_EQ(client.Receive(), Text("to the first"));
  ASSERT_TRUE(client.SendTo(b, Text("to the second")));
  EXPECT_EQ(client.Receive(), Text("to the second"));
  EXPECT_EQ(first.udp.senders().size(), 1u);
  EXPECT_EQ(second.udp.senders().size(), 1u);
}

TEST(Relays, MalformedEntryEndsTheProcess) {
  std::uint16_t a = FreePort();
  for (const std::string bad : {"127.0.0.1:1", "127.0.0.1:1 127.0.0.1:2 127.0.0.1:3",
                                "127.0.0.1:1  127.0.0.1:2"}) {
    Finished f = RunToEnd(VEXIL_BINARY, {"relays", "-l", Local(a) + " 127.0.0.1:9", "-l", bad});
    EXPECT_EQ(f.status, 1) << bad;
    EXPECT_TRUE(std::regex_search(
        f.err, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} Invalid listenremote\n$")))
        << bad << ": " << f.err;
  }
}

TEST(Relay, MissingRemoteShowsHelp) {
  Finished f = RunToEnd(VEXIL_BINARY, {"relay", "-l", Local(FreePort())});
  EXPECT_EQ(f.status, 0);
  for (const char* text : {"Run as relay mode", "Relay server address: 0.0.0.0:1080",
                           "Server address, like: 1.2.3.4:1080", "--udpDeadline"}) {
    EXPECT_NE(f.out.find(text), std::string::npos) << text << " in\n" << f.out;
  }
  f = RunToEnd(VEXIL_BINARY, {"relays"});
  EXPECT_EQ(f.status, 0);
  EXPECT_NE(f.out.find("listen address and server address, like '0.0.0.0:1080 1.2.3.4:1080'"),
            std::string::npos)
      << f.out;
}

// A remote that refuses ends only that connection, with the error in the log; a connection of
// the other entry that was open meanwhile, and new ones, go on working.
TEST(Relays, RefusingRemoteEndsOnlyItsConnection) {
  Remote good;
  std::uint16_t dead_remote = FreePort();  // nothing listens there
  std::uint16_t a = FreePort(), b = FreePort();
  Process relays(VEXIL_BINARY, {"relays", "-l", Local(a) + " " + Local(dead_remote), "-l",
                                Local(b) + " " + Local(good.tcp.port())});
  ASSERT_TRUE(WaitForTCPPort(b)) << relays.Stderr();
  ASSERT_TRUE(WaitForTCPPort(a)) << relays.Stderr();

  int open = ConnectTCP(b);
  ASSERT_GE(open, 0);
  ASSERT_EQ(::send(open, "before", 6, MSG_NOSIGNAL), 6);
  char buf[16];
  ASSERT_EQ(::recv(open, buf, 6, MSG_WAITALL), 6);

  auto refused = Exchange(a, "hello");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, "");
  EXPECT_TRUE(relays.WaitForStderr("dial tcp " + Local(dead_remote) + ": Connection refused", 5s))
      << relays.Stderr();

  ASSERT_EQ(::send(open, "after", 5, MSG_NOSIGNAL), 5);
  ASSERT_EQ(::recv(open, buf, 5, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(buf, 5), "after");
  ::close(open);
  Bytes data = Pattern(100000, 4);
  EXPECT_TRUE(RoundTrip(b, data) == data);
  EXPECT_TRUE(relays.Running());
}

// A remote given as a name is looked up once, at start. The relay runs in a mount namespace of
// its own whose /etc/hosts the test rewrites; a second relay started there afterwards shows
// the name now points elsewhere, while the first keeps the address it found.
TEST(Relay, RemoteNameIsLookedUpOnceAtStart) {
  Remote remote;
  std::filesystem::path hosts =
      std::filesystem::temp_directory_path() / ("vexil-hosts-" + std::to_string(::getpid()));
  auto write_hosts = [&](const std::string& address) {
    std::ofstream out(hosts, std::ios::trunc);  // the same file, so the bind mount sees it
    out << "127.0.0.1 localhost\n" << address << " vexil-remote.test\n";
  };
  write_hosts("127.0.0.1");
  std::uint16_t port = FreePort();
  std::string remote_name = "vexil-remote.test:" + std::to_string(remote.tcp.port());
  Process relay("/usr/bin/unshare",
                {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                 "mount --bind " + hosts.string() + " /etc/hosts && exec " + VEXIL_BINARY +
                 " relay -l " + Local(port) + " -r " + remote_name});
  ASSERT_TRUE(WaitForTCPPort(port) && WaitForUDPPort(port)) << relay.Stderr();
  Bytes data = Text("through a name");
  EXPECT_TRUE(RoundTrip(port, data) == data) << relay.Stderr();

  write_hosts("127.0.0.2");  // nothing listens there
  std::uint16_t probe_port = FreePort();
  Process probe("/usr/bin/nsenter",
                {"--mount=/proc/" + std::to_string(relay.pid()) + "/ns/mnt", VEXIL_BINARY,
                 "relay", "-l", Local(probe_port), "-r", remote_name});
  ASSERT_TRUE(WaitForTCPPort(probe_port)) << probe.Stderr();
  EXPECT_EQ(Exchange(probe_port, "x").value_or("?"), "");
  EXPECT_TRUE(probe.WaitForStderr("127.0.0.2", 5s)) << probe.Stderr();

  // The first relay still reaches the address it found at start, by TCP and by UDP.
  EXPECT_TRUE(RoundTrip(port, data) == data) << relay.Stderr();
  UdpSocket client;
  ASSERT_TRUE(client.SendTo(port, Text("datagram")));
  EXPECT_EQ(client.Receive(), Text("datagram")) << relay.Stderr();
  std::filesystem::remove(hosts);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// One-datagram senders from a thousand ports under a 256-descriptor limit: the relay makes at
// most a quarter of its descriptors into exchanges, so TCP clients still get through.
TEST(RelayExchangeBound, ManySendersLeaveDescriptorsForTCP) {
  Remote remote;
  std::uint16_t port = FreePort();
  Process relay("/bin/sh", {"-c", "ulimit -n 256 && exec taskset -c " + FirstCores(2) + " " +
                                      std::string(VEXIL_BINARY) + " relay -l " + Local(port) +
                                      " -r " + Local(remote.tcp.port())});
  ASSERT_TRUE(relay.WaitForStderr(" listening on ", std::chrono::seconds(10))) << relay.Stderr();
  std::vector<std::unique_ptr<UdpSocket>> senders;
  for (int i = 0; i < 1000; ++i) {
    senders.push_back(std::make_unique<UdpSocket>(1));
    senders.back()->SendTo(port, Text("x"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::size_t descriptors = OpenDescriptors(relay.pid());
  EXPECT_LE(descriptors, 64u + 32u) << "64 exchanges, the listeners, the two loops";
  EXPECT_TRUE(relay.WaitForStderr("too many UDP exchanges", std::chrono::seconds(5)))
      << relay.Stderr();
  Bytes sent = Text("still relayed");
  EXPECT_EQ(RoundTrip(port, sent), sent) << relay.Stderr();
}

}  // namespace
}  // namespace e2e
