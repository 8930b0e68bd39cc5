// The tunnel's token at library level: the command line never installs a getter, so the test
// builds a Tunnel and a Server in-process, gives the server a checker and the tunnel a getter,
// and sends a stream and a datagram through the tunnel to local echo servers.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "platform/runtime.h"
#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/udp_socket.h"
#include "vexil/forward/tunnel.h"
#include "vexil/native/server.h"

namespace e2e {
namespace {

const std::string kPassword = "tunnel token test";
const std::string kToken = "open sesame";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

class FixedToken final : public plugin::TokenGetter {
 public:
  explicit FixedToken(std::string token) : token_(std::move(token)) {}
  std::error_code Get(std::vector<uint8_t>& token) override {
    token.assign(token_.begin(), token_.end());
    return {};
  }

 private:
  std::string token_;
};

class OnlyToken final : public plugin::TokenChecker {
 public:
  std::error_code Check(std::span<const std::uint8_t> token) const override {
    if (std::string(token.begin(), token.end()) == kToken) return {};
    return std::make_error_code(std::errc::permission_denied);
  }
};

// A server that accepts only kToken, and per test case a tunnel whose getter gives `token`,
// each to one echo server (TCP, or UDP), all on the process-wide loop.
class TunnelToken : public ::testing::Test {
 protected:
  void SetUp() override {
    server_port_ = FreePort();
    auto& io = platform::Io();
    io.restart();
    work_.emplace(io.get_executor());
    for (int i = 0; i < 2; ++i) threads_.emplace_back([&io] { io.run(); });
    Run([this]() -> platform::Task<void> {
      auto ec = co_await vexil::Server::NewServer(Local(server_port_), kPassword, 0, 0, 5, server_);
      EXPECT_FALSE(ec) << ec.message();
      server_->SetTokenChecker(std::make_shared<OnlyToken>());
      Serve(server_);
    });
    ASSERT_TRUE(WaitForTCPPort(server_port_) && WaitForUDPPort(server_port_));
  }
  void TearDown() override {
    server_->Shutdown();
    for (auto& t : tunnels_) t->Shutdown();
    work_.reset();
    platform::Io().stop();
    for (auto& t : threads_) t.join();
  }

  // A tunnel to `to` whose getter gives `token`; its port.
  std::uint16_t StartTunnel(const std::string& to, const std::string& token) {
    std::uint16_t port = FreePort();
    Run([&, port]() -> platform::Task<void> {
      std::shared_ptr<vexil::Tunnel> tunnel;
      auto ec = co_await vexil::Tunnel::NewTunnel(Local(port), to, Local(server_port_), kPassword,
                                                  0, 0, 5, tunnel);
      EXPECT_FALSE(ec) << ec.message();
      tunnel->SetTokenGetter(std::make_shared<FixedToken>(token));
      tunnels_.push_back(tunnel);
      Serve(tunnel);
    });
    EXPECT_TRUE(WaitForTCPPort(port) && WaitForUDPPort(port));
    return port;
  }

  template <typename F>
  static void Run(F make) {
    std::promise<void> done;
    asio::co_spawn(
        platform::Io(),
        [&]() -> platform::Task<void> {
          co_await make();
          done.set_value();
        },
        asio::detached);
    done.get_future().wait();
  }

  static void Serve(std::shared_ptr<vexil::PortService> service) {
    platform::Spawn(platform::NewStrand(),
                    [](std::shared_ptr<vexil::PortService> s) -> platform::Task<void> {
                      co_await s->ListenAndServe();
                    }(std::move(service)));
  }

  std::uint16_t server_port_ = 0;
  std::shared_ptr<vexil::Server> server_;
  std::vector<std::shared_ptr<vexil::Tunnel>> tunnels_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  TcpEcho tcp_echo_;
  UdpEcho udp_echo_;
};

TEST_F(TunnelToken, OnlyTheRightTokenGetsThrough) {
  struct Case {
    std::string token;
    bool through;
  };
  for (const Case& c : {Case{kToken, true}, Case{"", false}, Case{"wrong", false}}) {
    std::uint16_t stream_port = StartTunnel(Local(tcp_echo_.port()), c.token);
    std::uint16_t datagram_port = StartTunnel(Local(udp_echo_.port()), c.token);
    int fd = ConnectTCP(stream_port, std::chrono::seconds(3));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
    char buf[5];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_WAITALL);
    ::close(fd);
    UdpSocket client(3);
    ASSERT_TRUE(client.SendTo(datagram_port, {'p', 'i', 'n', 'g'}));
    std::vector<std::uint8_t> answer = client.Receive();
    if (c.through) {
      EXPECT_EQ(n, 5) << "token '" << c.token << "'";
      EXPECT_EQ(answer, (std::vector<std::uint8_t>{'p', 'i', 'n', 'g'}));
    } else {
      EXPECT_LE(n, 0) << "token '" << c.token << "'";
      EXPECT_TRUE(answer.empty()) << "token '" << c.token << "'";
    }
  }
}

}  // namespace
}  // namespace e2e
