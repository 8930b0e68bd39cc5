// The minimal SOCKS5 client against microsocks on 127.0.0.1: dial, CONNECT, the reply read
// without what follows it, and a server that refuses "no authentication".
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/e2e/support/process.h"
#include "tests/socks5/loopback.h"
#include "tests/support/run_task.h"
#include "tunstack/local_socks.h"
#include "tunstack/minisocks/messages.h"
#include "tunstack/minisocks/socks_conn.h"

namespace {

using testsupport::RunTask;

// Checks the client's dial, request and reply steps against a real SOCKS5 server. A test that
// needs one makes a MicrosocksServer, which starts the process on a free port and waits until it
// listens; RunTask then runs the coroutine and hands back its result. dialLocalSocks fills conn,
// on which WriteSocksRequest and then ReadSocksReply must follow in that order. A CONNECT the
// server refuses comes back in Rep, apart from the error codes that report a failed step.
std::string Microsocks() {
  for (const char* path : {"/usr/bin/microsocks", "/usr/local/bin/microsocks"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  throw std::runtime_error("microsocks is not installed (scripts/install-deps test installs it)");
}

// microsocks on 127.0.0.1 with a free port, with extra arguments.
struct MicrosocksServer {
  explicit MicrosocksServer(std::vector<std::string> extra = {})
      : port(e2e::FreePort()), process(Microsocks(), Args(port, std::move(extra))) {
    // Throwing here still destroys process, a member already constructed by now; the message
    // carries the server's own error output.
    if (!e2e::WaitForTCPPort(port)) throw std::runtime_error("microsocks did not listen: " + process.Stderr());
  }
  static std::vector<std::string> Args(std::uint16_t port, std::vector<std::string> extra) {
    std::vector<std::string> args = {"-i", "127.0.0.1", "-p", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

  // Must stay declared before process: members are initialised in declaration order, and process
  // takes its arguments from port.
  std::uint16_t port;
  e2e::Process process;
};

TEST(MinisocksAgainstMicrosocks, ConnectsAndLeavesTheStreamAfterTheReply) {
  MicrosocksServer server;
  const std::string greeting = "the destination speaks first";
  loopback::TcpSayAndClose destination(greeting);

  std::string got;
  minisocks::SocksReply reply;
  std::error_code failure = RunTask([&]() -> platform::Task<std::error_code> {
    std::unique_ptr<minisocks::SocksConn> conn;
    if (auto ec = co_await tunstack::dialLocalSocks(server.Address(), conn)) co_return ec;
    minisocks::SocksRequest request{minisocks::kCmdConnect, minisocks::kAddrIPv4, "127.0.0.1", destination.Port()};
    minisocks::WriteResult written = co_await minisocks::WriteSocksRequest(*conn, request);
    if (written.error) co_return written.error.code;
    minisocks::ReplyResult r = co_await minisocks::ReadSocksReply(*conn);
    if (r.ec) co_return r.ec;
    reply = r.reply;
    // The loop below has no exit but a failed read, so the deadline bounds it should the stream
    // stay open.
    conn->SetDeadline(platform::Clock::now() + std::chrono::seconds(5));
    std::array<char, 256> buf;
    for (;;) {
      // Bytes are appended before the error is looked at, so data that arrives together with an
      // error still counts. The error just ends the loop; the test judges what is in got.
      platform::IoResult read = co_await conn->ReadSome(asio::buffer(buf));
      got.append(buf.data(), read.n);
      if (read.ec) break;
    }
    co_return std::error_code{};
  }());
  ASSERT_FALSE(failure) << failure.message();
  EXPECT_EQ(reply.Rep, minisocks::kRepSucceeded);
  EXPECT_EQ(reply.HostType, minisocks::kAddrIPv4);
  EXPECT_EQ(got, greeting);  // nothing of it was taken by the reply reader
}

TEST(MinisocksAgainstMicrosocks, AConnectToAClosedPortIsRefusedInTheReply) {
  MicrosocksServer server;
  std::uint16_t closed_port = e2e::FreePort();
  minisocks::ReplyResult r = RunTask([&]() -> platform::Task<minisocks::ReplyResult> {
    std::unique_ptr<minisocks::SocksConn> conn;
    // A failed dial travels in the same ec as a failed read of the reply, so the one assertion
    // below covers both.
    if (auto ec = co_await tunstack::dialLocalSocks(server.Address(), conn)) co_return minisocks::ReplyResult{ec, {}};
    minisocks::SocksRequest request{minisocks::kCmdConnect, minisocks::kAddrIPv4, "127.0.0.1", closed_port};
    co_await minisocks::WriteSocksRequest(*conn, request);
    co_return co_await minisocks::ReadSocksReply(*conn);
  }());
  ASSERT_FALSE(r.ec) << r.ec.message();
  EXPECT_NE(r.reply.Rep, minisocks::kRepSucceeded);  // judged by the caller, not the reader
}

TEST(MinisocksAgainstMicrosocks, AServerWantingAPasswordFailsTheDial) {
  MicrosocksServer server({"-u", "user", "-P", "secret"});
  std::unique_ptr<minisocks::SocksConn> conn;
  std::error_code ec = RunTask(tunstack::dialLocalSocks(server.Address(), conn));
  // The two bytes are the server's answer to the method offer: version 5, then 0xff, which in
  // SOCKS5 means that none of the offered methods is acceptable.
  EXPECT_EQ(ec.message(), "Fail to pass anonymous authentication: (0x05, 0xff)");
  EXPECT_FALSE(conn);
}

TEST(MinisocksAgainstMicrosocks, NoServerFailsTheDial) {
  std::unique_ptr<minisocks::SocksConn> conn;
  std::error_code ec = RunTask(tunstack::dialLocalSocks("127.0.0.1:" + std::to_string(e2e::FreePort()), conn));
  EXPECT_TRUE(ec);
  EXPECT_FALSE(conn);
}

}  // namespace
