// `socks5` as curl and raw SOCKS5 peers meet it: CONNECT with and without credentials, refusals
// and their log lines, UDP ASSOCIATE and a datagram round trip; and bad input that ends only
// its own connection.
#include <gtest/gtest.h>

#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/log_wait.h"
#include "tests/e2e/support/origin.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/socks5_peer.h"
#include "tests/e2e/support/udp_socket.h"

namespace e2e {
namespace {

const std::string kCurl = "/usr/bin/curl";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// `vexil socks5` on a free port of 127.0.0.1, announcing `ip` for UDP, with extra flags.
struct Socks5Command {
  // Flags in `extra` go behind -l and -i. The port is picked before the body runs, because both
  // the -l argument and StartServing need it.
  explicit Socks5Command(std::vector<std::string> extra = {}, const std::string& ip = "127.0.0.1")
      : port(FreePort()) {
    std::vector<std::string> args{"socks5", "-l", Local(port), "-i", ip};
    args.insert(args.end(), extra.begin(), extra.end());
    process = StartServing(VEXIL_BINARY, args, port);
  }
  std::uint16_t port;
  std::unique_ptr<Process> process;
};

// A user:pass@ prefix in `proxy` gives curl the credentials to offer. -sS hides the progress meter
// but keeps error messages, so `err` explains a failed run, and --max-time bounds one that hangs.
Finished CurlThrough(const std::string& proxy, const std::string& url) {
  return RunToEnd(kCurl, {"-sS", "--max-time", "10", "--socks5", proxy, url});
}

TEST(Socks5Command, CurlGetsThroughWithAndWithoutCredentials) {
  HttpOrigin site("through socks5");
  const std::string url = "http://" + Local(site.port()) + "/";
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string credentials;  // user:pass@ for curl
    bool passes;
  };
  // The last two cases start the same server and differ only in what curl offers: nothing, or a
  // wrong password.
  const std::vector<Case> cases = {
      {"no credentials", {}, "", true},
      {"only a user name requires nothing", {"--username", "user"}, "", true},
      {"user name and password", {"--username", "user", "--password", "pass"}, "user:pass@", true},
      {"missing credentials", {"--username", "user", "--password", "pass"}, "", false},
      {"wrong password", {"--username", "user", "--password", "pass"}, "user:nope@", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, since the flags are fixed at start; the one origin serves them
    // all.
    Socks5Command s(c.flags);
    auto r = CurlThrough(c.credentials + Local(s.port), url);
    if (c.passes) {
      EXPECT_EQ(r.status, 0) << r.err << s.process->Stderr();
      EXPECT_EQ(r.out, "through socks5");
    } else {
      EXPECT_NE(r.status, 0) << r.out;
    }
  }
}

TEST(Socks5Command, PasswordMayComeFromTheEnvironment) {
  HttpOrigin site("env");
  std::uint16_t port = FreePort();
  // Started directly, because Socks5Command has no way to pass an environment; the wait for the
  // port therefore has to be made here, before curl runs.
  Process s(VEXIL_BINARY, {"socks5", "-l", Local(port), "-i", "127.0.0.1", "--username", "user"},
            {"VEXIL_PASSWORD=secret"});
  ASSERT_TRUE(WaitForTCPPort(port)) << s.Stderr();
  auto r = CurlThrough("user:secret@" + Local(port), "http://" + Local(site.port()) + "/");
  EXPECT_EQ(r.status, 0) << r.err << s.Stderr();
  // Without credentials curl has to fail. This shows that the password from the environment was
  // taken, since a user name alone requires nothing.
  EXPECT_NE(CurlThrough(Local(port), "http://" + Local(site.port()) + "/").status, 0);
}

TEST(Socks5Command, AWrongPasswordIsAnswered0101AndLogged) {
  Socks5Command s({"--username", "user", "--password", "pass"});
  Socks5Peer peer(s.port);
  // Version 5 and two methods: 0 (no authentication) and 2 (user name and password). The server
  // has to choose 2 although 0 is offered as well.
  ASSERT_TRUE(peer.Send({5, 2, 0, 2}));
  EXPECT_EQ(peer.Receive(2), (Bytes{5, 2}));
  // The RFC 1929 message: version 1, then each field behind its length, 4 for "user" and 4 for
  // "nope". In the answer any status but 0 is a refusal.
  ASSERT_TRUE(peer.Send({1, 4, 'u', 's', 'e', 'r', 4, 'n', 'o', 'p', 'e'}));
  EXPECT_EQ(peer.Receive(2), (Bytes{1, 1}));
  EXPECT_TRUE(peer.Closed());
  EXPECT_TRUE(s.process->WaitForStderr("Invalid Username or Password for Auth",
                                       std::chrono::seconds(5)))
      << s.process->Stderr();
}

TEST(Socks5Command, UDPAssociateNamesTheIPFlagAndRelaysADatagram) {
  UdpEcho echo;
  // The announced address is the ip flag's, not the listen address.
  Socks5Command s({"--udpSessionTime", "5"}, "127.0.0.2");
  // Kept open to the end of the test: under RFC 1928 a UDP association ends with the TCP
  // connection that asked for it.
  Socks5Peer control(s.port);
  ASSERT_TRUE(control.Greet());
  Bytes reply = control.Request(3, "0.0.0.0", 0);
  // Version 5, reply 0 (success), a reserved byte, address type 1 (IPv4), the address, then the
  // port with its high byte first: 1080 would be 4, 56. UDP is expected on the same port number as
  // TCP.
  Bytes expected{5, 0, 0, 1, 127, 0, 0, 2, std::uint8_t(s.port >> 8), std::uint8_t(s.port)};
  EXPECT_EQ(reply, expected);

  UdpSocket client;
  ASSERT_TRUE(client.SendTo(s.port, Socks5Datagram("127.0.0.1", echo.port(), "ping")));
  Bytes back = client.Receive();
  // The reply names the host that answered, then carries the data.
  Bytes want = Socks5Datagram("127.0.0.1", echo.port(), "ping");
  EXPECT_EQ(back, want) << s.process->Stderr();
}

// Malformed requests each end their own connection with their log line; a CONNECT on another
// connection, open all along, keeps working.
TEST(Socks5Command, MalformedRequestsEndOnlyTheirOwnConnection) {
  TcpEcho echo;
  Socks5Command s;
  Socks5Peer steady(s.port);
  ASSERT_TRUE(steady.Greet());
  Bytes ok = steady.Request(1, "127.0.0.1", echo.port());
  // A reply with an IPv4 address has 4 fixed bytes, 4 of address and 2 of port. The size is
  // asserted first, because ok[1] must not be read from an empty reply.
  ASSERT_EQ(ok.size(), 10u);
  ASSERT_EQ(ok[1], 0);

  struct Case {
    const char* name;
    Bytes sent;
    Bytes answer;
    std::string logged;
  };
  // Where `sent` begins with 5, 1, 0, a valid greeting and the request go out together, so the
  // answer begins with 5, 0, the accepted method. BIND (command 2) also gets a full reply with
  // code 7, command not supported. In "no acceptable method" the client offers only method 2 to a
  // server started without credentials, hence 0xff.
  const std::vector<Case> cases = {
      {"version 4 greeting", {4, 1, 0}, {}, "Invalid Version"},
      {"no methods", {5, 0}, {}, "Bad Request"},
      {"no acceptable method", {5, 1, 2}, {5, 0xff}, "No acceptable method"},
      {"address type 2", {5, 1, 0, 5, 1, 0, 2, 1, 2, 3, 4, 0, 80}, {5, 0}, "Bad Request"},
      {"empty name", {5, 1, 0, 5, 1, 0, 3, 0, 0, 80}, {5, 0}, "Bad Request"},
      {"BIND", {5, 1, 0, 5, 2, 0, 1, 1, 2, 3, 4, 0, 80}, {5, 0, 5, 7, 0, 1, 0, 0, 0, 0, 0, 0},
       "Unsupport Command"},
      {"request version 4", {5, 1, 0, 4, 1, 0, 1, 1, 2, 3, 4, 0, 80}, {5, 0}, "Invalid Version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The length in bytes of the log so far. "Bad Request" and "Invalid Version" are each expected
    // more than once, so a search from the start could be satisfied by an earlier case.
    std::size_t lines_before = s.process->Stderr().size();
    Socks5Peer bad(s.port);
    ASSERT_TRUE(bad.Send(c.sent));
    EXPECT_EQ(bad.Receive(c.answer.size()), c.answer);
    EXPECT_TRUE(bad.Closed());
    EXPECT_TRUE(LoggedAfter(*s.process, lines_before, c.logged)) << s.process->Stderr();
  }
  ASSERT_TRUE(steady.Send({'s', 't', 'i', 'l', 'l'}));
  EXPECT_EQ(steady.Receive(5), (Bytes{'s', 't', 'i', 'l', 'l'}));
  EXPECT_TRUE(s.process->Running());
}

}  // namespace
}  // namespace e2e
