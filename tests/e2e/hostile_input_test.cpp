// Input an attacker controls, through the real binaries: names with a NUL byte, CONNECT ports
// out of range, names whose lookups never end, replays of an old packet.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/support/descriptors.h"
#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/native_peer.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/socks5_peer.h"
#include "tests/e2e/support/udp_socket.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kPassword = "hostile input";
const std::string kNulName("localhost\0.blocked.example", 26);

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// On two cores, whatever the machine has: the memory bound below is for two loops (each loop's
// heap, and a sanitizer's caches, grow with the loops).
std::unique_ptr<Process> StartVexil(std::vector<std::string> args, std::uint16_t port) {
  args.insert(args.begin(), {"-c", FirstCores(2), VEXIL_BINARY});
  auto p = std::make_unique<Process>("/usr/bin/taskset", args);
  // Its start line comes once every loop's listener is open: descriptors counted from here on
  // are the program's idle ones.
  if (!p->WaitForStderr(" listening on " + Local(port), std::chrono::seconds(10))) {
    throw std::runtime_error("no listener: " + p->Stderr());
  }
  return p;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under AddressSanitizer freed memory waits in a quarantine, which would read as memory
    // held; it has no effect on other builds.
    // Options given already (where reports go) are kept.
    const std::string given = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    if (given.find("quarantine_size_mb=0") == std::string::npos) {
      const std::string options = (given.empty() ? "" : given + ":") + "quarantine_size_mb=0";
      ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    server_port_ = FreePort();
    server_ = StartVexil({"server", "-l", Local(server_port_), "-p", kPassword}, server_port_);
    socks_port_ = FreePort();
    socks_ = StartVexil({"client", "-l", Local(socks_port_), "-i", "127.0.0.1", "-s",
                         Local(server_port_), "-p", kPassword},
                        socks_port_);
    http_port_ = FreePort();
    http_ = StartVexil({"client", "--http", "-l", Local(http_port_), "-i", "127.0.0.1", "-s",
                        Local(server_port_), "-p", kPassword},
                       http_port_);
  }
  std::uint16_t server_port_ = 0, socks_port_ = 0, http_port_ = 0;
  std::unique_ptr<Process> server_, socks_, http_;
};

// The system resolver reads a name only up to its first NUL: the NUL name would reach
// localhost while a hook or a check saw another name.
TEST_F(Hostile, ANameWithANulByteIsRefusedThroughEveryFront) {
  TcpEcho echo;
  UdpEcho udp_echo;
  const std::string target = kNulName + ":" + std::to_string(echo.port());

  {  // native frame 1
    NativeStream peer(server_port_, kPassword);
    ASSERT_TRUE(peer.SendHello(AddressBlock(target)));
    EXPECT_TRUE(peer.ClosedWithoutData());
  }
  {  // SOCKS5 CONNECT naming the host
    Socks5Peer app(socks_port_);
    ASSERT_TRUE(app.Greet());
    Bytes request{5, 1, 0, 3, std::uint8_t(kNulName.size())};
    request.insert(request.end(), kNulName.begin(), kNulName.end());
    request.push_back(std::uint8_t(echo.port() >> 8));
    request.push_back(std::uint8_t(echo.port()));
    ASSERT_TRUE(app.Send(request));
    app.Receive(10);
    app.Send({'h', 'i'});
    EXPECT_TRUE(app.Receive(1).empty());
  }
  // HTTP CONNECT
  Exchange(http_port_, "CONNECT " + target + " HTTP/1.1\r\n\r\nhi", 3s);
  {  // a native packet
    UdpSocket client;
    ASSERT_TRUE(client.SendTo(
        server_port_,
        SealPacket(kPassword, kNulName + ":" + std::to_string(udp_echo.port()), {'h', 'i'})));
  }
  const std::string refusal = "host name holds a NUL byte";
  auto until = Clock::now() + 5s;
  while (Count(server_->Stderr(), refusal) < 4 && Clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(Count(server_->Stderr(), refusal), 4u) << server_->Stderr();
  EXPECT_EQ(echo.accepted(), 0);
  EXPECT_EQ(udp_echo.last_sender(), "0.0.0.0:0") << "a datagram reached localhost";
}

TEST_F(Hostile, ConnectPortsOutsideOneTo65535Get400) {
  TcpEcho echo;
  for (const char* port : {"0", "65536", "92936", "-1", "80x"}) {
    auto reply = Exchange(http_port_, std::string("CONNECT 127.0.0.1:") + port + " HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(reply) << port;
    EXPECT_EQ(reply->rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << port << ": " << *reply;
  }
  EXPECT_TRUE(http_->WaitForStderr("invalid port", 5s)) << http_->Stderr();
  EXPECT_EQ(Count(http_->Stderr(), "invalid port"), 5u) << http_->Stderr();
  // A port in range still works.
  auto reply = Exchange(http_port_,
                        "CONNECT " + Local(echo.port()) + " HTTP/1.1\r\n\r\n", 1s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->rfind("HTTP/1.1 200 Connection established\r\n\r\n", 0), 0u);
}

// Replays of one captured packet older than 90 seconds: each waits out the random delay before
// "Expired request", but none may keep its 64 KiB receive buffer meanwhile.
TEST_F(Hostile, ReplaysOfAnOldPacketDoNotPinTheirBuffers) {
  Bytes data(60000, 'x');
  Bytes old = SealPacket(kPassword, "127.0.0.1:9", data, -100);
  UdpSocket attacker;
  long before = RssKiB(server_->pid());
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(attacker.SendTo(server_port_, old));
    std::this_thread::sleep_for(500us);  // slow enough for the server to take every one
  }
  std::this_thread::sleep_for(500ms);
  long after = RssKiB(server_->pid());
  ASSERT_GT(before, 0);
  // 2000 pinned buffers would be 125 MiB.
  EXPECT_LT(after - before, 32 * 1024) << "RSS grew from " << before << " to " << after << " KiB";
}

// A server that looks names up through a resolver that never answers: a private mount
// namespace gives it its own /etc/resolv.conf. Root is needed for the namespace and the
// resolver's port.
class SlowNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "this test needs root (CI runs as root)";
    silent_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in dns = BoundSocket::Loopback(53);
    // 127.83.83.x, an address of this test process's own: the tests run side by side.
    dns.sin_addr.s_addr = htonl(0x7f535300 + 2 + ::getpid() % 250);
    ASSERT_EQ(::bind(silent_, reinterpret_cast<sockaddr*>(&dns), sizeof dns), 0)
        << strerror(errno);
    char dns_text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &dns.sin_addr, dns_text, sizeof dns_text);
    resolv_ = std::filesystem::temp_directory_path() /
              ("vexil-resolv-" + std::to_string(::getpid()));
    std::ofstream(resolv_) << "nameserver " << dns_text << "\noptions timeout:5 attempts:3\n";
    port_ = FreePort();
    server_ = std::make_unique<Process>(
        "/usr/bin/unshare",
        std::vector<std::string>{"-m", "/bin/sh", "-c",
                                 "mount --bind " + resolv_.string() +
                                     " /etc/resolv.conf && exec " + std::string(VEXIL_BINARY) +
                                     " server -l " + Local(port_) + " -p '" + kPassword + "'"});
    ASSERT_TRUE(WaitForTCPPort(port_)) << server_->Stderr();
  }
  void TearDown() override {
    server_.reset();
    if (silent_ >= 0) ::close(silent_);
    std::filesystem::remove(resolv_);
  }

  int silent_ = -1;
  std::filesystem::path resolv_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Process> server_;
};

// Unresolvable names pending must not delay a lookup that /etc/hosts answers.
TEST_F(SlowNames, PendingLookupsDoNotDelayAnother) {
  const std::uint16_t port = port_;
  Process& server = *server_;
  std::vector<std::unique_ptr<NativeStream>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<NativeStream>(port, kPassword));
    ASSERT_TRUE(slow.back()->SendHello(
        AddressBlock("slow" + std::to_string(i) + ".vexil-test.example:80")));
  }
  std::this_thread::sleep_for(200ms);  // the slow lookups are under way
  TcpEcho echo;
  NativeStream quick(port, kPassword);
  auto started = Clock::now();
  ASSERT_TRUE(quick.SendHello(AddressBlock("localhost:" + std::to_string(echo.port()))));
  ASSERT_TRUE(quick.SendFrame({'p', 'i', 'n', 'g'}));
  auto back = quick.ReceiveData(4);
  auto took = Clock::now() - started;
  ASSERT_TRUE(back) << server.Stderr();
  EXPECT_EQ(*back, (Bytes{'p', 'i', 'n', 'g'}));
  // The resolver's time-out is 5 s per try: an answer within 3 s was not held up by them.
  EXPECT_LT(took, 3s);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A flood of garbage datagrams writes a bounded number of lines: a burst each second, and one
// line that counts what was left out. The server still serves meanwhile.
TEST(DatagramFloodLog, RepeatsAreCountedNotWritten) {
  const std::uint16_t port = FreePort();
  auto server = StartVexil({"server", "-l", Local(port), "-p", kPassword}, port);
  ASSERT_TRUE(WaitForUDPPort(port));
  UdpSocket sender;
  constexpr int kFlood = 20000;
  const std::vector<std::uint8_t> garbage(40, 0x5a);
  const auto start = Clock::now();
  for (int i = 0; i < kFlood; ++i) sender.SendTo(port, garbage);
  const auto flooding = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
  const std::string summary = " more failed datagrams in the last second were not logged";
  ASSERT_TRUE(server->WaitForStderr(summary, 5s)) << server->Stderr().substr(0, 2000);
  std::this_thread::sleep_for(1500ms);  // the last second's summary
  const std::string err = server->Stderr();
  std::size_t lines = Count(err, "\n");
  std::size_t summaries = Count(err, summary);
  // Ten lines a second at most, a summary a second, and the start-up line.
  const std::size_t seconds = static_cast<std::size_t>(flooding.count()) + 3;
  EXPECT_LE(lines, 1 + seconds * 11) << err.substr(0, 2000);
  EXPECT_GE(summaries, 1u);
  // What was written and what was counted add up to what the server received: at most the flood.
  std::size_t counted = 0;
  for (auto at = err.find(summary); at != std::string::npos; at = err.find(summary, at + 1)) {
    std::size_t begin = err.rfind(' ', at - 1) + 1;
    counted += std::stoul(err.substr(begin, at - begin));
  }
  EXPECT_LE(counted + (lines - summaries - 1), static_cast<std::size_t>(kFlood));
  EXPECT_GT(counted, 100u);
  // A good client is served after it.
  TcpEcho echo;
  const std::uint16_t socks = FreePort();
  auto client = StartVexil({"client", "-l", Local(socks), "-i", "127.0.0.1", "-s", Local(port),
                            "-p", kPassword},
                           socks);
  Socks5Peer app(socks);
  ASSERT_TRUE(app.Greet());
  Bytes reply = app.Request(1, "127.0.0.1", echo.port());
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 0);
  ASSERT_TRUE(app.Send({'h', 'i'}));
  EXPECT_EQ(app.Receive(2), (Bytes{'h', 'i'}));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A captured first frame replayed: the server waits before it says "Expired request", holding
// the connection, but it lets go of one whose sender has gone, and holds at most 32 from one
// source, so that good clients still get descriptors.
class ReplayedFirstFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    server_ = StartVexil({"server", "-l", Local(port_), "-p", kPassword}, port_);
    std::this_thread::sleep_for(200ms);
    idle_ = OpenDescriptors(server_->pid());
  }
  std::vector<std::unique_ptr<NativeStream>> Replays(int n) {
    std::vector<std::unique_ptr<NativeStream>> replays;
    for (int i = 0; i < n; ++i) {
      replays.push_back(std::make_unique<NativeStream>(port_, kPassword, 200));
      EXPECT_TRUE(replays.back()->SendHello(AddressBlock("127.0.0.1:9"), -100));
    }
    return replays;
  }
  // A good client still gets through.
  void ExpectServed() {
    TcpEcho echo;
    NativeStream good(port_, kPassword);
    ASSERT_TRUE(good.SendHello(AddressBlock(Local(echo.port()))));
    ASSERT_TRUE(good.SendFrame({'o', 'k'}));
    auto back = good.ReceiveData(2);
    ASSERT_TRUE(back) << server_->Stderr();
    EXPECT_EQ(*back, (Bytes{'o', 'k'}));
  }

  std::uint16_t port_ = 0;
  std::unique_ptr<Process> server_;
  std::size_t idle_ = 0;
};

TEST_F(ReplayedFirstFrames, ThoseWhoseSenderHasGoneAreLetGo) {
  {
    auto replays = Replays(200);
    std::this_thread::sleep_for(300ms);  // all read and waiting
  }  // the sender closes them all
  EXPECT_LE(SettlesAtMost(server_->pid(), idle_ + 2, 5s), idle_ + 2);
  EXPECT_TRUE(server_->WaitForStderr("Expired request", 5s, 32)) << server_->Stderr();
  ExpectServed();
}

TEST_F(ReplayedFirstFrames, OneSourceHoldsAtMost32) {
  auto replays = Replays(120);
  std::this_thread::sleep_for(500ms);
  // Those past the bound are reported and closed at once; 32 wait, with their connections.
  std::size_t held = SettlesAtMost(server_->pid(), idle_ + 32 + 2, 5s);
  EXPECT_LE(held, idle_ + 32 + 2);
  EXPECT_GE(held, idle_ + 32);
  // The server sends nothing: a socket that reads as ready has been closed by it.
  int closed = 0;
  for (auto& replay : replays) {
    pollfd p{replay->fd(), POLLIN, 0};
    closed += ::poll(&p, 1, 0) == 1 ? 1 : 0;
  }
  EXPECT_EQ(closed, 120 - 32);
  ExpectServed();
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// More names than the resolver takes at once, all pending: names of /etc/hosts still work,
// since they take no place among the lookups.
TEST_F(SlowNames, HostsFileNamesWorkWhileTheLookupsAreFull) {
  const std::uint16_t port = port_;
  Process& server = *server_;
  // Ten clients, each within its share of the lookups, fill the resolver's 1024 together.
  std::vector<std::unique_ptr<NativeStream>> slow;
  for (int i = 0; i < 1100; ++i) {
    const std::string source = "127.0.0." + std::to_string(10 + i % 10);
    slow.push_back(std::make_unique<NativeStream>(port, kPassword, 5000, source));
    ASSERT_TRUE(slow.back()->SendHello(
        AddressBlock("full" + std::to_string(i) + ".vexil-test.example:80")));
  }
  ASSERT_TRUE(server.WaitForStderr("too many name lookups under way\n", 10s)) << server.Stderr();
  TcpEcho echo;
  NativeStream quick(port, kPassword);
  ASSERT_TRUE(quick.SendHello(AddressBlock("localhost:" + std::to_string(echo.port()))));
  ASSERT_TRUE(quick.SendFrame({'h', 'o', 's', 't', 's'}));
  auto back = quick.ReceiveData(5);
  ASSERT_TRUE(back) << server.Stderr().substr(server.Stderr().find("localhost") == std::string::npos ? 0 : server.Stderr().find("localhost"), 300);
  EXPECT_EQ(*back, (Bytes{'h', 'o', 's', 't', 's'}));
}

}  // namespace
}  // namespace e2e
