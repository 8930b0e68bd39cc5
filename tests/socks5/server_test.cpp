// The SOCKS5 server's screening steps, refusal replies and association wake-up, over in-memory
// connections.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/hostport.h"
#include "socks5/association.h"
#include "socks5/server.h"
#include "socks5/server_side.h"
#include "tests/support/hex.h"
#include "tests/support/memory_conn.h"
#include "tests/support/run_task.h"
#include "vexil/seams/error_reply.h"

namespace {

using testsupport::FromHex;
using testsupport::MemoryConn;
using testsupport::RunTask;

std::shared_ptr<socks5::Server> ServerWith(std::string user, std::string password) {
  auto s = std::make_shared<socks5::Server>();
  s->Method = !user.empty() && !password.empty() ? socks5::MethodUsernamePassword
                                                  : socks5::MethodNone;
  s->UserName = std::move(user);
  s->Password = std::move(password);
  return s;
}

struct NegotiateCase {
  const char* name;
  std::string user, password;  // the server's credentials
  std::string input;           // hex, from the client
  std::string written;         // hex, all the server wrote
  std::error_code want;
  std::string unread = "";     // hex: bytes the server must leave alone
};

TEST(ServerNegotiateTest, AcceptsOrRefusesAsTheMethodAndCredentialsSay) {
  const std::vector<NegotiateCase> cases = {
      {"no auth offered and wanted", "", "", "05 01 00", "05 00", {}},
      {"no auth among several", "", "", "05 03 01 02 00", "05 00", {}},
      {"only method 2 offered to a server without credentials", "", "", "05 01 02", "05 ff",
       socks5::ErrNoAcceptableMethod},
      {"only method 0 offered to a server with credentials", "u", "p", "05 01 00", "05 ff",
       socks5::ErrNoAcceptableMethod},
      {"right credentials", "user", "secret", "05 02 00 02  01 04 75736572 06 736563726574",
       "05 02 01 00", {}},
      {"wrong password", "user", "secret", "05 02 00 02  01 04 75736572 06 736563726573",
       "05 02 01 01", socks5::ErrUserPassAuth},
      {"wrong user", "user", "secret", "05 01 02  01 04 75736571 06 736563726574", "05 02 01 01",
       socks5::ErrUserPassAuth},
      {"password longer than the right one", "user", "secret",
       "05 01 02  01 04 75736572 07 73656372657474", "05 02 01 01", socks5::ErrUserPassAuth},
      {"user/pass version 5", "user", "secret", "05 01 02  05 04 75736572", "05 02",
       socks5::ErrUserPassVersion, "75736572"},
      {"version 4: nothing written", "", "", "04 01 00", "", socks5::ErrVersion, "00"},
      {"no methods", "", "", "05 00 00", "", socks5::ErrBadRequest, "00"},
      {"stream ends in the offer", "", "", "05 02 00", "", asio::error::eof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = ServerWith(c.user, c.password);
    MemoryConn conn(FromHex(c.input));
    EXPECT_EQ(RunTask(server->Negotiate(conn)), c.want);
    EXPECT_EQ(conn.Written(), FromHex(c.written));
    EXPECT_EQ(conn.Unread(), FromHex(c.unread));
  }
}

TEST(ServerNegotiateTest, BadCredentialsHaveTheLoggedText) {
  EXPECT_EQ(socks5::ErrUserPassAuth.message(), "Invalid Username or Password for Auth");
}

TEST(ServerNegotiateTest, AWriteErrorTakesThePlaceOfTheOutcome) {
  const std::error_code broken = asio::error::broken_pipe;
  struct Case {
    const char* name;
    std::string user, password, input;
    int failing_write;
  };
  const std::vector<Case> cases = {
      {"method reply", "", "", "05 01 00", 1},
      {"refusal", "", "", "05 01 02", 1},
      {"credentials accepted", "u", "p", "05 01 02 01 01 75 01 70", 2},
      {"credentials refused", "u", "p", "05 01 02 01 01 75 01 71", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = ServerWith(c.user, c.password);
    MemoryConn conn(FromHex(c.input));
    conn.FailWrite(c.failing_write, broken);
    EXPECT_EQ(RunTask(server->Negotiate(conn)), broken);
  }
}

struct GetRequestCase {
  const char* name;
  std::string input;    // hex
  std::error_code want;
  std::string written;  // hex
  std::string address = "";  // of a passed request
};

TEST(ServerGetRequestTest, PassesSupportedCommandsAndRefusesTheOthers) {
  const std::string zeros4 = "00000000 0000";
  const std::string zeros16 = "00000000000000000000000000000000 0000";
  const std::vector<GetRequestCase> cases = {
      {"CONNECT", "05 01 00 01 01020304 0050", {}, "", "1.2.3.4:80"},
      {"UDP ASSOCIATE", "05 03 00 03 03616263 0000", {}, "", "abc:0"},
      {"BIND IPv4", "05 02 00 01 01020304 0050", socks5::ErrUnsupportCmd, "05 07 00 01" + zeros4},
      {"BIND name", "05 02 00 03 03616263 0050", socks5::ErrUnsupportCmd, "05 07 00 01" + zeros4},
      {"BIND IPv6", "05 02 00 04 00000000000000000000000000000001 0050", socks5::ErrUnsupportCmd,
       "05 07 00 04" + zeros16},
      {"command 9", "05 09 00 01 01020304 0050", socks5::ErrUnsupportCmd, "05 07 00 01" + zeros4},
      {"version 4: nothing written", "04 01 00 01 01020304 0050", socks5::ErrVersion, ""},
      {"ATYP 2: nothing written", "05 01 00 02 01020304 0050", socks5::ErrBadRequest, ""},
  };
  auto server = ServerWith("", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryConn conn(FromHex(c.input));
    auto [ec, request] = RunTask(server->GetRequest(conn));
    EXPECT_EQ(ec, c.want);
    EXPECT_EQ(conn.Written(), FromHex(c.written));
    if (!ec) {
      EXPECT_EQ(request.Address(), c.address);
    }
  }
  EXPECT_EQ(socks5::ErrUnsupportCmd.message(), "Unsupport Command");
  EXPECT_EQ(socks5::ErrVersion.message(), "Invalid Version");
}

TEST(ServerGetRequestTest, AWriteErrorOfTheRefusalIsReturned) {
  auto server = ServerWith("", "");
  MemoryConn conn(FromHex("05 02 00 01 01020304 0050"));
  conn.FailWrite(1, asio::error::broken_pipe);
  EXPECT_EQ(RunTask(server->GetRequest(conn)).ec, asio::error::broken_pipe);
}

socks5::Request RequestOf(std::uint8_t atyp) {
  socks5::Request r{.Ver = 5, .Cmd = socks5::CmdConnect, .Rsv = 0, .Atyp = atyp};
  r.DstAddr = atyp == socks5::ATYPIPv6 ? std::vector<std::uint8_t>(16, 1)
              : atyp == socks5::ATYPDomain ? std::vector<std::uint8_t>{1, 'x'}
                                           : std::vector<std::uint8_t>{1, 2, 3, 4};
  r.DstPort = {0, 80};
  return r;
}

TEST(ErrorReplyTest, AnswersREP5InTheRequestsFamilyAndReturnsTheError) {
  const std::error_code cause = std::make_error_code(std::errc::connection_refused);
  const struct {
    std::uint8_t atyp;
    std::string written;
  } cases[] = {
      {socks5::ATYPIPv4, "05 05 00 01 00000000 0000"},
      {socks5::ATYPDomain, "05 05 00 01 00000000 0000"},
      {socks5::ATYPIPv6, "05 05 00 04 00000000000000000000000000000000 0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.atyp));
    MemoryConn conn;
    EXPECT_EQ(RunTask(vexil::ErrorReply(RequestOf(c.atyp), conn, cause)), cause);
    EXPECT_EQ(conn.Written(), FromHex(c.written));
  }
  MemoryConn broken;
  broken.FailWrite(1, asio::error::broken_pipe);
  EXPECT_EQ(RunTask(vexil::ErrorReply(RequestOf(socks5::ATYPIPv4), broken, cause)),
            asio::error::broken_pipe);
}

TEST(UDPRequestTest, AnswersWithTheAnnouncedAddressAndGivesTheDeclaredOne) {
  const struct {
    const char* name;
    std::string request;  // hex
    const char* announced_ip;
    unsigned short announced_port;
    std::string written;  // hex
    std::string declared;
  } cases[] = {
      {"IPv4", "05 03 00 01 0a000001 1388", "127.0.0.1", 1080, "05 00 00 01 7f000001 0438",
       "10.0.0.1:5000"},
      {"port 0", "05 03 00 01 00000000 0000", "192.168.1.2", 9, "05 00 00 01 c0a80102 0009",
       "0.0.0.0:0"},
      {"IPv6 announced", "05 03 00 01 7f000001 0035", "::1", 1080,
       "05 00 00 04 00000000000000000000000000000001 0438", "127.0.0.1:53"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryConn conn(FromHex(c.request));
    auto [ec, request] = RunTask(socks5::NewRequestFrom(conn));
    ASSERT_FALSE(ec);
    platform::udp::endpoint announced(asio::ip::make_address(c.announced_ip), c.announced_port);
    platform::udp::endpoint declared;
    ASSERT_FALSE(RunTask(socks5::UDP(request, conn, announced, declared)));
    EXPECT_EQ(conn.Written(), FromHex(c.written));
    EXPECT_EQ(platform::EndpointText(declared), c.declared);
  }
}

TEST(AssociateWaiterTest, SignalsNeverBlockAndOneIsKeptForALateWait) {
  asio::io_context io;
  socks5::AssociateWaiter waiter(io.get_executor());
  // Nobody waits: neither signal may block, and the second finds the slot taken.
  waiter.Signal();
  waiter.Signal();
  RunTask(io, waiter.Wait());  // ends at once on the kept signal
  waiter.Signal();
  RunTask(io, waiter.Wait());
}

// A control connection that closes takes its entry with it (DeleteIf leaves an entry that a
// newer association of the same address put in its place).
TEST(AssociateAndWaitTest, TheEntryGoesWithItsControlConnection) {
  asio::io_context io;
  asio::io_context janitors;  // never run
  auto server = ServerWith("", "");
  server->TCPUDPAssociate =
      std::make_unique<socks5::Server::AssociateCache>(janitors.get_executor());
  server->ServerAddr = {asio::ip::make_address("127.0.0.1"), 1080};
  const std::string request = "05 03 00 01 0a000001 1388";  // declares 10.0.0.1:5000
  for (int i = 0; i < 3; ++i) {
    MemoryConn conn(FromHex(request));
    auto [ec, parsed] = RunTask(socks5::NewRequestFrom(conn));
    ASSERT_FALSE(ec);
    EXPECT_FALSE(RunTask(io, server->AssociateAndWait(conn, parsed)));  // ends: the peer closed
  }
  EXPECT_EQ(server->TCPUDPAssociate->Size(), 0u);
}

TEST(EndAssociationTest, WakesTheWaiterWithoutBlockingEvenWhenNobodyWaits) {
  asio::io_context io;
  asio::io_context janitors;  // never run: the cache's sweep timer must not keep `io` busy
  auto server = ServerWith("", "");
  server->TCPUDPAssociate =
      std::make_unique<socks5::Server::AssociateCache>(janitors.get_executor());
  const std::string client = "127.0.0.1:5000";
  auto waiter = std::make_shared<socks5::AssociateWaiter>(io.get_executor());
  server->TCPUDPAssociate->Set(client, waiter);

  // Two exchanges of one client end while nobody waits (the second after the first signal was
  // never taken): both end at once.
  server->EndAssociation(client);
  server->EndAssociation(client);
  server->EndAssociation("127.0.0.1:5001");  // no association: nothing to wake
  EXPECT_TRUE(server->TCPUDPAssociate->Get(client));  // left to expire
  RunTask(io, waiter->Wait());                         // the signal is there for it
}

}  // namespace
