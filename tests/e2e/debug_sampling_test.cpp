// The sampling debug pages ("profile", "trace") hold their connection for up to a minute: they
// stop when the requester leaves, answer at once a requester that shut down its side, and only
// a few run at once.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/e2e/support/descriptors.h"
#include "tests/e2e/support/process.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A connection that has sent a request for `path` and keeps waiting for its answer.
int Request(std::uint16_t port, const std::string& path) {
  int fd = ConnectTCP(port);
  if (fd < 0) throw std::runtime_error("cannot connect to the debug pages");
  const std::string head = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
    throw std::runtime_error("cannot send a request");
  }
  return fd;
}

// Everything until the server closes (or 10 s).
std::string ReadToEnd(int fd) {
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, n);
  return out;
}

class DebugSampling : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::uint16_t port = FreePort();
    debug_port_ = FreePort();
    process_ = std::make_unique<Process>(
        VEXIL_BINARY, std::vector<std::string>{"-d", "-l", Local(debug_port_), "server", "-l",
                                               Local(port), "-p", "sampling"});
    ASSERT_TRUE(process_->WaitForStderr("debug pages listening on", 10s)) << process_->Stderr();
    // The start line comes once every loop's listener is open (with the loop's own descriptors);
    // the port takes connections from the first one on, so the idle count is read after it.
    ASSERT_TRUE(process_->WaitForStderr("server listening on " + Local(port), 10s))
        << process_->Stderr();
  }

  std::uint16_t debug_port_ = 0;
  std::unique_ptr<Process> process_;
};

// Requesters that close at once leave no connection behind: their pages stop with them.
TEST_F(DebugSampling, RequestersThatLeaveAreLetGo) {
  const std::size_t idle = OpenDescriptors(process_->pid());
  for (int round = 0; round < 5; ++round) {
    for (const char* page : {"profile", "trace"}) {
      int fd = Request(debug_port_, std::string("/debug/pprof/") + page + "?seconds=60");
      ::close(fd);
    }
  }
  EXPECT_LE(SettlesAtMost(process_->pid(), idle, 5s), idle)
      << "descriptors held for requesters that have gone";
  // The pages work as before for one that stays.
  auto page = HttpGet(debug_port_, "/debug/pprof/profile?seconds=1");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *page;
}

// A requester that sent its request and shut down writing still gets its answer, sampled over
// the time it waited.
TEST_F(DebugSampling, AHalfClosedRequesterGetsItsAnswerAtOnce) {
  for (const char* page : {"profile", "trace"}) {
    int fd = Request(debug_port_, std::string("/debug/pprof/") + page + "?seconds=60");
    ::shutdown(fd, SHUT_WR);
    auto started = std::chrono::steady_clock::now();
    std::string answer = ReadToEnd(fd);
    ::close(fd);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << page;
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page << "\n" << answer;
    const char* first_line = std::string(page) == "profile" ? "seconds: " : "ms\ttcp_conns";
    EXPECT_NE(answer.find(first_line), std::string::npos) << answer;
  }
}

// Eight sample at once; the ninth is told to come back, and counted among the bound's hits.
TEST_F(DebugSampling, OnlyEightAtOnce) {
  std::vector<int> waiting;
  for (int i = 0; i < 8; ++i) waiting.push_back(Request(debug_port_, "/debug/pprof/trace?seconds=60"));
  std::this_thread::sleep_for(300ms);  // all eight under way
  int ninth = Request(debug_port_, "/debug/pprof/profile?seconds=60");
  std::string refused = ReadToEnd(ninth);
  ::close(ninth);
  EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
  EXPECT_NE(refused.find("too many sampling pages under way"), std::string::npos) << refused;
  auto metrics = HttpGet(debug_port_, "/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->find("vexil_bound_hits_total{bound=\"sampling_debug_pages\"} 1"),
            std::string::npos)
      << *metrics;
  for (int fd : waiting) ::close(fd);
  // Their places come back once they have gone.
  std::optional<std::string> again;
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
    again = HttpGet(debug_port_, "/debug/pprof/profile?seconds=1");
    if (again && again->rfind("HTTP/1.1 200 OK\r\n", 0) == 0) break;
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *again;
}

}  // namespace
}  // namespace e2e
