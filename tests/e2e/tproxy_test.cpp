// The transparent proxy for real: an application host, a gateway that diverts its traffic with
// nftables TPROXY rules to `vexil tproxy`, and a far host running `vexil server` and the only
// copies of the destinations (tests/e2e/support/tproxy_hosts.sh). Runs as root.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/support/inet_socket.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/tproxy_hosts.h"

namespace {

using namespace std::chrono_literals;
using e2e::Address;
using e2e::Text;

const std::string kBinary = VEXIL_BINARY;
constexpr char kPassword[] = "tproxy-test-secret";
constexpr std::uint16_t kDivertPort = 7070;  // the namespaces are this test's own
constexpr std::uint16_t kServerPort = 8388;
constexpr std::size_t kDownloadSize = 5 * 1024 * 1024;

std::uint8_t PatternByte(std::size_t i) { return static_cast<std::uint8_t>(i * 31 + i / 4099); }

// Everything a stream gives until it ends; `ended_cleanly` says whether it ended by EOF.
std::vector<std::uint8_t> ReadAll(int fd, bool* ended_cleanly = nullptr) {
  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (;;) {
    ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n <= 0) {
      if (ended_cleanly) *ended_cleanly = n == 0;
      return got;
    }
    got.insert(got.end(), chunk.begin(), chunk.begin() + n);
  }
}

// The destinations, on the far host: 203.0.113.5:80 sends kDownloadSize bytes of a pattern and
// closes; 203.0.113.5:81 sends 1 MB and resets; 203.0.113.5:82 reads its request up to the
// client's end of stream, then sends the request's length and kDownloadSize bytes and closes;
// nothing listens on 203.0.113.5:9;
// 203.0.113.53:53 and 198.51.100.1:53 answer each datagram with "<their address> <query>".
class FarDestinations {
 public:
  explicit FarDestinations(const std::string& ns) {
    e2e::TproxyHosts::In(ns, [&] {
      Listen("203.0.113.5", 80, [](int c) { Send(c, kDownloadSize); });
      Listen("203.0.113.5", 81, [](int c) {
        Send(c, 1024 * 1024);
        linger reset{1, 0};  // close with a reset
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      });
      Listen("203.0.113.5", 82, [](int c) {
        std::vector<std::uint8_t> request = ReadAll(c);
        std::string length = std::to_string(request.size()) + "\n";
        ::send(c, length.data(), length.size(), MSG_NOSIGNAL);
        Send(c, kDownloadSize);
      });
      Answer("203.0.113.53", 53);
      Answer("198.51.100.1", 53);
    });
  }
  ~FarDestinations() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    for (auto& fd : fds_) fd.reset();
  }

 private:
  static void Send(int c, std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = PatternByte(i);
    for (std::size_t at = 0; at < size;) {
      ssize_t n = ::send(c, data.data() + at, size - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

  // True when `fd` became readable within 100 ms; false also once the test is over.
  bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return !stop_ && ::poll(&p, 1, 100) == 1;
  }

  void Listen(const std::string& ip, std::uint16_t port, std::function<void(int)> serve) {
    auto& fd = fds_.emplace_back(std::make_unique<e2e::InetSocket>(SOCK_STREAM));
    fd->Bind(ip, port);
    ::listen(fd->get(), 16);
    threads_.emplace_back([this, listener = fd->get(), serve] {
      while (!stop_) {
        if (!Readable(listener)) continue;
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        serve(c);
        ::close(c);
      }
    });
  }

  void Answer(const std::string& ip, std::uint16_t port) {
    auto& fd = fds_.emplace_back(std::make_unique<e2e::InetSocket>(SOCK_DGRAM));
    fd->Bind(ip, port);
    threads_.emplace_back([this, s = fd->get(), own = ip + ":" + std::to_string(port)] {
      std::vector<char> in(65536);
      while (!stop_) {
        if (!Readable(s)) continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(s, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) continue;
        std::string answer = own + " " + std::string(in.data(), static_cast<std::size_t>(n));
        ::sendto(s, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      }
    });
  }

  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<e2e::InetSocket>> fds_;
  std::vector<std::thread> threads_;
};

// One query from `client` to ip:port: the answer's text and its source.
struct Answer {
  std::string text;
  std::string from;
};
Answer Query(e2e::InetSocket& client, const std::string& ip, std::uint16_t port, const std::string& query) {
  sockaddr_in to = Address(ip, port);
  if (::sendto(client.get(), query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    throw std::runtime_error(std::string("sendto: ") + std::strerror(errno));
  }
  std::vector<char> in(65536);
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ssize_t n = ::recvfrom(client.get(), in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0) return {"(no answer: " + std::string(std::strerror(errno)) + ")", ""};
  return {std::string(in.data(), static_cast<std::size_t>(n)), Text(from)};
}

class TransparentProxy : public testing::Test {
 protected:
  void SetUp() override {
    server_ = e2e::TproxyHosts::Start(
        hosts_.Far(), {kBinary, "server", "-l", "10.201.2.2:" + std::to_string(kServerPort), "-p", kPassword});
    e2e::TproxyHosts::WaitListening(hosts_.Far(), "10.201.2.2", kServerPort, *server_);
    tproxy_ = e2e::TproxyHosts::Start(
        hosts_.Gateway(), {kBinary, "tproxy", "-l", "0.0.0.0:" + std::to_string(kDivertPort), "-s",
                           "10.201.2.2:" + std::to_string(kServerPort), "-p", kPassword});
    e2e::TproxyHosts::WaitListening(hosts_.Gateway(), "10.201.1.2", kDivertPort, *tproxy_);
  }

  std::string Logs() const { return "tproxy:\n" + tproxy_->Stderr() + "server:\n" + server_->Stderr(); }

  e2e::TproxyHosts hosts_{kDivertPort};
  FarDestinations far_{hosts_.Far()};
  std::unique_ptr<e2e::Process> server_, tproxy_;
};

TEST_F(TransparentProxy, DownloadArrivesByteExact) {
  std::vector<std::uint8_t> got;
  bool clean = false;
  e2e::TproxyHosts::In(hosts_.App(), [&] {
    e2e::InetSocket c(SOCK_STREAM);
    ASSERT_TRUE(c.Connect("203.0.113.5", 80)) << std::strerror(errno);
    got = ReadAll(c.get(), &clean);
  });
  EXPECT_TRUE(clean) << Logs();
  ASSERT_EQ(got.size(), kDownloadSize) << Logs();
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], PatternByte(i)) << "byte " << i;
  }
}

TEST_F(TransparentProxy, EachDestinationOfASourceAnswersFromItsOwnAddress) {
  e2e::TproxyHosts::In(hosts_.App(), [&] {
    e2e::InetSocket client(SOCK_DGRAM);
    client.Bind("10.201.1.1", 0);
    Answer first = Query(client, "203.0.113.53", 53, "first");
    EXPECT_EQ(first.text, "203.0.113.53:53 first") << Logs();
    EXPECT_EQ(first.from, "203.0.113.53:53");
    // Another destination from the same source port: the exchange of that source carries it
    // there, and the answer leaves from there.
    Answer second = Query(client, "198.51.100.1", 53, "second");
    EXPECT_EQ(second.text, "198.51.100.1:53 second") << Logs();
    EXPECT_EQ(second.from, "198.51.100.1:53");
    // Each again: the kernel hands them to the reply sockets of their hosts.
    for (const char* host : {"203.0.113.53", "198.51.100.1"}) {
      Answer again = Query(client, host, 53, "again");
      EXPECT_EQ(again.text, std::string(host) + ":53 again") << Logs();
      EXPECT_EQ(again.from, std::string(host) + ":53");
    }
    // Another source port is another exchange.
    e2e::InetSocket other(SOCK_DGRAM);
    other.Bind("10.201.1.1", 0);
    Answer fourth = Query(other, "198.51.100.1", 53, "fourth");
    EXPECT_EQ(fourth.text, "198.51.100.1:53 fourth") << Logs();
    EXPECT_EQ(fourth.from, "198.51.100.1:53");
  });
}

TEST_F(TransparentProxy, ReplySocketThatCannotBeBoundDropsOnlyItsDatagram) {
  e2e::TproxyHosts::In(hosts_.App(), [&] {
    e2e::InetSocket client(SOCK_DGRAM);
    client.Bind("10.201.1.1", 0);
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(client.get(), reinterpret_cast<sockaddr*>(&own), &length);
    // The gateway's own diverted port: the listening socket holds it without SO_REUSEADDR,
    // so the reply socket cannot be bound there.
    sockaddr_in taken = Address("10.201.1.2", kDivertPort);
    ASSERT_GT(::sendto(client.get(), "x", 1, 0, reinterpret_cast<sockaddr*>(&taken), sizeof taken), 0);
    EXPECT_TRUE(tproxy_->WaitForStderr("src: 10.201.1.2:" + std::to_string(kDivertPort) +
                                           " dst: " + Text(own) + " Address already in use\n",
                                       10s))
        << Logs();
    Answer next = Query(client, "203.0.113.53", 53, "next");
    EXPECT_EQ(next.text, "203.0.113.53:53 next") << Logs();
  });
}

// The application ends its side after the request (a half-close); the destination answers
// only then, and the whole answer arrives.
TEST_F(TransparentProxy, ARequestFollowedByItsEndGetsTheWholeReply) {
  std::vector<std::uint8_t> got;
  bool clean = false;
  e2e::TproxyHosts::In(hosts_.App(), [&] {
    e2e::InetSocket c(SOCK_STREAM);
    ASSERT_TRUE(c.Connect("203.0.113.5", 82)) << std::strerror(errno);
    ASSERT_EQ(::send(c.get(), "0123456789", 10, MSG_NOSIGNAL), 10);
    ::shutdown(c.get(), SHUT_WR);
    got = ReadAll(c.get(), &clean);
  });
  EXPECT_TRUE(clean) << Logs();
  ASSERT_EQ(got.size(), 3 + kDownloadSize) << Logs();
  EXPECT_EQ(std::string(got.begin(), got.begin() + 3), "10\n");
  for (std::size_t i = 0; i < kDownloadSize; ++i) {
    ASSERT_EQ(got[3 + i], PatternByte(i)) << "byte " << i;
  }
}

TEST_F(TransparentProxy, RefusedOrResetDestinationEndsOnlyItsConnection) {
  e2e::TproxyHosts::In(hosts_.App(), [&] {
    {
      e2e::InetSocket refused(SOCK_STREAM);
      ASSERT_TRUE(refused.Connect("203.0.113.5", 9));  // the gateway accepts it
      EXPECT_TRUE(ReadAll(refused.get()).empty());
    }
    {
      e2e::InetSocket reset(SOCK_STREAM);
      ASSERT_TRUE(reset.Connect("203.0.113.5", 81));
      std::vector<std::uint8_t> got = ReadAll(reset.get());
      EXPECT_LE(got.size(), 1024u * 1024u);
      for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], PatternByte(i)) << "byte " << i;
    }
    e2e::InetSocket after(SOCK_STREAM);
    ASSERT_TRUE(after.Connect("203.0.113.5", 80));
    EXPECT_EQ(ReadAll(after.get()).size(), kDownloadSize) << Logs();
  });
  EXPECT_TRUE(tproxy_->Running()) << Logs();
  EXPECT_NE(server_->Stderr().find("refused"), std::string::npos) << Logs();
}

}  // namespace
