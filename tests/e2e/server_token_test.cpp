// The token path of the native server, at library level: the command line never installs a
// checker, so the test builds a Server in-process, installs one, and speaks to it over loopback.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/runtime.h"
#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/native_peer.h"
#include "tests/e2e/support/process.h"
#include "vexil/native/server.h"

namespace e2e {
namespace {

const std::string kPassword = "token test";

class OnlyToken final : public plugin::TokenChecker {
 public:
  explicit OnlyToken(std::string token) : token_(std::move(token)) {}
  // Compares the whole token, so a prefix or a longer string is refused; an empty error code means
  // accepted.
  std::error_code Check(std::span<const std::uint8_t> token) const override {
    if (std::string(token.begin(), token.end()) == token_) return {};
    return std::make_error_code(std::errc::permission_denied);
  }

 private:
  std::string token_;
};

// Puts a two-byte big-endian length and the token in front of the block: "let me in" gives 0, 9,
// its nine characters, then the block from offset 11.
Bytes WithToken(const std::string& token, const Bytes& block) {
  Bytes out(2 + token.size() + block.size());
  out[0] = std::uint8_t(token.size() >> 8);
  out[1] = std::uint8_t(token.size());
  std::copy(token.begin(), token.end(), out.begin() + 2);
  std::copy(block.begin(), block.end(), out.begin() + 2 + std::ptrdiff_t(token.size()));
  return out;
}

// A server with a checker that accepts only "let me in", run on the process-wide loop.
class TokenServer : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    std::promise<void> ready;
    auto& io = platform::Io();
    // The previous test's TearDown stopped this shared loop; without a restart, run() would return
    // at once and the wait below would never end.
    io.restart();
    asio::co_spawn(io, [this, &ready]() -> platform::Task<void> {
      auto ec = co_await vexil::Server::NewServer("127.0.0.1:" + std::to_string(port_), kPassword,
                                                  0, 0, 5, server_);
      EXPECT_FALSE(ec) << ec.message();
      // Installed before ListenAndServe is spawned, so no connection is handled without the
      // checker.
      server_->SetTokenChecker(std::make_shared<OnlyToken>("let me in"));
      // The server goes in as a parameter, which the coroutine frame keeps; a capture would die
      // with the temporary lambda.
      platform::Spawn(platform::NewStrand(), [](std::shared_ptr<vexil::Server> s) -> platform::Task<void> {
        co_await s->ListenAndServe();
      }(server_));
      ready.set_value();
    }, asio::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([&io] { io.run(); });
    // Keeps `ready` alive until the coroutine has used it, and needs the threads above already
    // running the loop.
    ready.get_future().wait();
    ASSERT_TRUE(WaitForTCPPort(port_));
  }
  // Joining before the members are destroyed keeps loop threads from touching a dead fixture.
  void TearDown() override {
    platform::Io().stop();
    for (auto& t : threads_) t.join();
  }

  std::uint16_t port_ = 0;
  std::shared_ptr<vexil::Server> server_;
  std::vector<std::thread> threads_;
  TcpEcho echo_;
};

TEST_F(TokenServer, AcceptedTokenOpensTheRelay) {
  NativeStream peer(port_, kPassword);
  ASSERT_TRUE(peer.SendHello(WithToken("let me in", AddressBlock("127.0.0.1:" + std::to_string(echo_.port())))));
  ASSERT_TRUE(peer.SendFrame(Bytes{'t', 'o', 'k'}));
  auto data = peer.ReceiveData(3);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, (Bytes{'t', 'o', 'k'}));
}

TEST_F(TokenServer, RefusedOrMissingTokenClosesWithoutReply) {
  Bytes block = AddressBlock("127.0.0.1:" + std::to_string(echo_.port()));
  // The last hello announces a 200-byte token but carries only one byte of it.
  for (const Bytes& hello : {WithToken("wrong", block), block, Bytes{0, 200, 1}}) {
    NativeStream peer(port_, kPassword);
    ASSERT_TRUE(peer.SendHello(hello));
    EXPECT_TRUE(peer.ReceiveRaw(1).empty());
  }
  // The refusal must come before the server dials the destination.
  EXPECT_EQ(echo_.accepted(), 0);
}

}  // namespace
}  // namespace e2e
