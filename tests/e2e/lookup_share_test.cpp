// One client that names thousands of hosts nobody answers takes only its own share of the name
// lookups: another client's names still resolve, in the raw SOCKS5 server and the native server.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/inet_socket.h"
#include "tests/e2e/support/native_peer.h"
#include "tests/e2e/support/process.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kPassword = "shared lookups";
constexpr int kFlood = 1100;  // more than the resolver's 1024 lookups at once
constexpr std::size_t kShare = 128;

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// prefix, number, suffix; appended piece by piece (g++ 12 warns wrongly about "text" +
// std::string in optimised builds).
std::string Numbered(const char* prefix, int n, const char* suffix) {
  std::string out = prefix;
  out += std::to_string(n);
  out += suffix;
  return out;
}

// SOCKS5 greeting and CONNECT to host:port, sent at once.
Bytes ConnectByName(const std::string& host, std::uint16_t port) {
  Bytes out{0x05, 0x01, 0x00, 0x05, 0x01, 0x00, 0x03, static_cast<std::uint8_t>(host.size())};
  for (char c : host) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.push_back(static_cast<std::uint8_t>(port & 0xff));
  return out;
}

bool SendAll(int fd, const Bytes& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads what has come so far, without waiting.
Bytes ReadReady(int fd) {
  Bytes got(64);
  ssize_t n = ::recv(fd, got.data(), got.size(), MSG_DONTWAIT);
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return got;
}

// The program under test in a mount namespace of its own whose /etc/resolv.conf names the
// test's DNS server: it answers local.test and leaves every *.silent.test unanswered.
class SharedLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "this test needs root (CI runs as root)";
    const std::string peer = VEXIL_SOURCE_DIR "/tests/e2e/support/vpn_dns_peer.py";
    // An address of this test process's own: the tests run side by side, each with its server.
    const std::string dns_address = "127.83.84." + std::to_string(2 + ::getpid() % 250);
    dns_ = std::make_unique<Process>("/usr/bin/python3", std::vector<std::string>{peer, dns_address});
    ASSERT_TRUE(dns_->WaitForStdout("ready\n", 10s)) << dns_->Stderr();
    resolv_ = std::filesystem::temp_directory_path() / ("vexil-resolv-" + std::to_string(::getpid()));
    std::ofstream(resolv_) << "nameserver " << dns_address << "\noptions timeout:5 attempts:3\n";
  }
  void TearDown() override {
    program_.reset();
    dns_.reset();
    std::filesystem::remove(resolv_);
  }

  void Start(const std::string& args, std::uint16_t port) {
    program_ = std::make_unique<Process>(
        "/usr/bin/unshare",
        std::vector<std::string>{"-m", "/bin/sh", "-c",
                                 "mount --bind " + resolv_.string() + " /etc/resolv.conf && exec " +
                                     std::string(VEXIL_BINARY) + " " + args});
    ASSERT_TRUE(program_->WaitForStderr(" listening on ", 10s)) << program_->Stderr();
    ASSERT_TRUE(WaitForTCPPort(port)) << program_->Stderr();
  }

  std::unique_ptr<Process> dns_;
  std::unique_ptr<Process> program_;
  std::filesystem::path resolv_;
};

TEST_F(SharedLookups, Socks5ServerKeepsOtherClientsNamesWorking) {
  const std::uint16_t port = FreePort();
  ASSERT_NO_FATAL_FAILURE(Start("socks5 -l " + Local(port) + " -i 127.0.0.1", port));
  // The flood comes from 127.0.0.2: another client address than the good client's.
  std::vector<std::unique_ptr<InetSocket>> flood;
  for (int i = 0; i < kFlood; ++i) {
    auto s = std::make_unique<InetSocket>(SOCK_STREAM);
    s->Bind("127.0.0.2", 0);
    ASSERT_TRUE(s->Connect("127.0.0.1", port)) << i << ": " << std::strerror(errno);
    ASSERT_TRUE(SendAll(s->get(), ConnectByName(Numbered("n", i, ".silent.test"), 80)));
    flood.push_back(std::move(s));
  }
  ASSERT_TRUE(program_->WaitForStderr("client name lookups at their bound", 10s))
      << program_->Stderr().substr(0, 2000);

  // Another client's name resolves and its stream works.
  TcpEcho echo;
  InetSocket good(SOCK_STREAM);
  ASSERT_TRUE(good.Connect("127.0.0.1", port));
  ASSERT_TRUE(SendAll(good.get(), ConnectByName("local.test", echo.port())));
  Bytes reply(12);
  ASSERT_EQ(::recv(good.get(), reply.data(), reply.size(), MSG_WAITALL), 12)
      << program_->Stderr().substr(0, 2000);
  EXPECT_EQ(reply[3], 0x00) << "reply " << int(reply[3]) << "\n" << program_->Stderr().substr(0, 2000);
  ASSERT_TRUE(SendAll(good.get(), {'o', 'k'}));
  Bytes back(2);
  ASSERT_EQ(::recv(good.get(), back.data(), back.size(), MSG_WAITALL), 2);
  EXPECT_EQ(back, (Bytes{'o', 'k'}));

  // The flood's requests past its share were refused at once (host unreachable), the rest wait.
  // The method reply and the refusal may come in one read or in two: what each socket got is
  // kept until the refusal's first bytes are there.
  std::vector<Bytes> received(flood.size());
  std::vector<bool> refused(flood.size(), false);
  std::size_t count = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (count < kFlood - kShare && std::chrono::steady_clock::now() < deadline) {
    for (std::size_t i = 0; i < flood.size(); ++i) {
      if (refused[i]) continue;
      Bytes& got = received[i];
      for (std::uint8_t byte : ReadReady(flood[i]->get())) got.push_back(byte);
      if (got.size() >= 4 && got[2] == 0x05 && got[3] == 0x04) refused[i] = true, ++count;
    }
  }
  EXPECT_GE(count, kFlood - kShare);
  EXPECT_LT(count, static_cast<std::size_t>(kFlood));
}

TEST_F(SharedLookups, NativeServerKeepsOtherClientsNamesWorking) {
  const std::uint16_t port = FreePort();
  ASSERT_NO_FATAL_FAILURE(Start("server -l " + Local(port) + " -p '" + kPassword + "'", port));
  // One client's streams, all naming hosts that never answer: it can take only its share.
  std::vector<std::unique_ptr<NativeStream>> flood;
  for (int i = 0; i < kFlood; ++i) {
    flood.push_back(std::make_unique<NativeStream>(port, kPassword));
    ASSERT_TRUE(flood.back()->SendHello(AddressBlock(Numbered("f", i, ".silent.test:80"))));
  }
  ASSERT_TRUE(program_->WaitForStderr("client name lookups at their bound", 10s))
      << program_->Stderr().substr(0, 2000);
  // The native test client connects from 127.0.0.1 as well; the good one comes from elsewhere.
  // Its name is looked up while the flood's are still under way.
  TcpEcho echo;
  NativeStream good(port, kPassword, 5000, "127.0.0.3");
  ASSERT_TRUE(good.SendHello(AddressBlock("local.test:" + std::to_string(echo.port()))));
  ASSERT_TRUE(good.SendFrame({'o', 'k'}));
  auto back = good.ReceiveData(2);
  ASSERT_TRUE(back) << program_->Stderr().substr(0, 2000);
  EXPECT_EQ(*back, (Bytes{'o', 'k'}));
}

}  // namespace
}  // namespace e2e
