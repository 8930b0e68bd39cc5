// What an operator sees, run as the real binary: the start-up line of each listener, the
// warnings for an open SOCKS5 proxy and for debug pages open to other hosts, the hint both
// sides log when a password is wrong, and the HTTP fronts' error answers naming the hop.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/support/log_wait.h"
#include "tests/e2e/support/origin.h"
#include "tests/e2e/support/process.h"

namespace e2e {
namespace {

using Args = std::vector<std::string>;
using std::chrono::seconds;

// Starts the real binary in its modes and compares what it logs, and what its HTTP fronts answer,
// mostly with exact text. Start only launches a process, while StartListening also waits for the
// start-up line, so a request sent afterwards finds a listener. Expected lines are built from the
// ports a test picked and held against the log through LogTexts or a wait on stderr. The
// WrongPassword fixture keeps one server running, and each of its tests starts the client it
// needs.
const std::string kBinary = VEXIL_BINARY;
const std::string kCurl = "/usr/bin/curl";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Returns without waiting: the caller must wait for a log line before it connects or reads the
// log.
std::unique_ptr<Process> Start(const Args& args) {
  return std::make_unique<Process>(kBinary, args);
}

// Starts a mode and waits for its start-up line, the sign that it serves.
std::unique_ptr<Process> StartListening(const Args& args) {
  auto p = Start(args);
  if (!p->WaitForStderr(" listening on ", seconds(10))) {
    // A function that returns a value cannot use ASSERT, so the failure is recorded and the test
    // goes on. The process is handed back all the same, and callers never get a null pointer.
    ADD_FAILURE() << args[0] << " never said it listens: " << p->Stderr();
  }
  return p;
}

TEST(StartUpLine, EachListenerSaysWhereAndWhat) {
  const std::uint16_t port = FreePort();
  const std::string here = Local(port);
  // Clients get this as their next hop, so the cases also show that the start-up line does not
  // depend on a server being up.
  const std::string nowhere = Local(FreePort());  // nothing listens there
  struct Case {
    Args args;
    std::vector<std::string> lines;
  };
  const std::uint16_t second = FreePort();
  // The two HTTP fronts, client --http and socks5tohttp, are expected to name TCP alone; the other
  // modes name UDP as well.
  const Case cases[] = {
      {{"server", "-l", here, "-p", "pw"}, {"server listening on " + here + ", TCP and UDP"}},
      {{"ssserver", "-l", here, "-p", "pw"}, {"ssserver listening on " + here + ", TCP and UDP"}},
      {{"servers", "-l", here + " pw", "-l", Local(second) + " pw2"},
       {"servers listening on " + here + ", TCP and UDP",
        "servers listening on " + Local(second) + ", TCP and UDP"}},
      {{"relay", "-l", here, "-r", nowhere}, {"relay listening on " + here + ", TCP and UDP"}},
      {{"socks5", "-l", here, "-i", "127.0.0.1"},
       {"socks5 listening on " + here + ", TCP and UDP"}},
      {{"client", "-l", here, "-i", "127.0.0.1", "-s", nowhere, "-p", "pw"},
       {"client listening on " + here + ", TCP and UDP"}},
      {{"client", "--http", "-l", here, "-i", "127.0.0.1", "-s", nowhere, "-p", "pw"},
       {"client listening on " + here + ", TCP"}},
      {{"streamclient", "-l", here, "-i", "127.0.0.1", "-s", nowhere, "-p", "pw"},
       {"streamclient listening on " + here + ", TCP and UDP"}},
      {{"tunnel", "-l", here, "-t", "127.0.0.1:53", "-s", nowhere, "-p", "pw"},
       {"tunnel listening on " + here + ", TCP and UDP"}},
      {{"socks5tohttp", "-l", here, "-s", nowhere},
       {"socks5tohttp listening on " + here + ", TCP"}},
  };
  for (const auto& c : cases) {
    auto p = Start(c.args);
    // The last argument is how often the text must appear. "servers" has two listeners and logs
    // two lines; waiting for one could read the log before the second is there.
    ASSERT_TRUE(p->WaitForStderr(" listening on ", seconds(10), c.lines.size()))
        << c.args[0] << ": " << p->Stderr();
    std::vector<std::string> got = LogTexts(p->Stderr());
    // Both lists are sorted, so the order in which "servers" reports its listeners does not
    // matter.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.lines;
    std::sort(want.begin(), want.end());
    // The whole log is compared, so an unexpected extra line fails the case too.
    EXPECT_EQ(got, want) << c.args[0];
    // Every case listens on the same first port, so this process has to let go of it before the
    // next one starts.
    p->Kill();
  }
}

TEST(StartUpLine, PortsTheSystemChoseAreNamedApart) {
  // Port 0 lets the system choose, and it chooses for TCP and UDP separately. The two numbers can
  // differ, so one shared address would not describe both.
  auto p = Start({"server", "-l", "127.0.0.1:0", "-p", "pw"});
  ASSERT_TRUE(p->WaitForStderr(" listening on ", seconds(10))) << p->Stderr();
  // The pattern wants a first digit from 1 to 9, so a line that merely repeats the requested port
  // 0 does not pass.
  EXPECT_TRUE(std::regex_search(
      p->Stderr(), std::regex("server listening on 127\\.0\\.0\\.1:[1-9][0-9]* \\(TCP\\) and "
                              "127\\.0\\.0\\.1:[1-9][0-9]* \\(UDP\\)\n")))
      << p->Stderr();
}

TEST(StartUpLine, AnAddressInUseIsNamedWithItsProtocol) {
  const std::uint16_t port = FreePort();
  struct Case {
    int type;
    std::string protocol;
  };
  // Only one protocol's port is taken in each pass and the other stays free, so the message has to
  // name the one that failed.
  for (const Case& c : {Case{SOCK_STREAM, "tcp"}, Case{SOCK_DGRAM, "udp"}}) {
    BoundSocket taken(c.type, port, c.type == SOCK_STREAM);
    Finished f = RunToEnd(kBinary, {"server", "-l", Local(port), "-p", "pw"});
    EXPECT_EQ(f.status, 1) << f.err;
    // This must be the only line: with UDP taken, no start-up line may claim that the server
    // listens on TCP.
    EXPECT_EQ(LogTexts(f.err), std::vector<std::string>{"listen " + c.protocol + " " + Local(port) +
                                                     ": Address already in use"});
  }
}

TEST(Socks5Warning, OneOfUserNameAndPasswordRunsAnOpenProxyAndSaysSo) {
  struct Case {
    Args credentials;
    std::vector<std::string> env;
    std::string warning;  // empty: none
  };
  const std::string open = "warning: socks5 runs without authentication: ";
  // The third case passes the name as an option and the password through the environment; together
  // they are a full pair, so no warning is due. The last case gives neither, and is not warned of
  // either.
  const Case cases[] = {
      {{"--username", "u"},
       {},
       open + "--username was given without --password, and every client is let in"},
      {{"--password", "p"},
       {},
       open + "--password was given without --username, and every client is let in"},
      {{"--username", "u"}, {"VEXIL_PASSWORD=p"}, ""},
      {{}, {}, ""},
  };
  for (const auto& c : cases) {
    const std::uint16_t port = FreePort();
    Args args = {"socks5", "-l", Local(port), "-i", "127.0.0.1"};
    args.insert(args.end(), c.credentials.begin(), c.credentials.end());
    Process p(kBinary, args, c.env);
    ASSERT_TRUE(p.WaitForStderr(" listening on ", seconds(10))) << p.Stderr();
    // The lists are compared unsorted, so the warning has to come before the start-up line.
    std::vector<std::string> want;
    if (!c.warning.empty()) want.push_back(c.warning);
    want.push_back("socks5 listening on " + Local(port) + ", TCP and UDP");
    EXPECT_EQ(LogTexts(p.Stderr()), want);
  }
}

TEST(DebugPagesWarning, PagesBeyondLoopbackAreWarnedOf) {
  struct Case {
    std::string address;
    bool warned;
  };
  for (const Case& c : {Case{"127.0.0.1", false}, Case{"0.0.0.0", true}}) {
    const std::uint16_t debug_port = FreePort();
    const std::string debug = c.address + ":" + std::to_string(debug_port);
    const std::uint16_t port = FreePort();
    // The position of -l decides its meaning: before the mode name it sets the address of the
    // debug pages, after it that of the server.
    auto p = Start({"-d", "-l", debug, "server", "-l", Local(port), "-p", "pw"});
    ASSERT_TRUE(p->WaitForStderr("debug pages listening on " + debug + ", TCP", seconds(10)))
        << p->Stderr();
    // Both start-up lines must be out before the log is read, or the count below could be taken
    // too early.
    ASSERT_TRUE(p->WaitForStderr("server listening on", seconds(10))) << p->Stderr();
    const std::string warning = "warning: the debug pages on " + debug +
                                " can be reached from other hosts; give --listen 127.0.0.1:6060 "
                                "to keep them on this one";
    std::vector<std::string> lines = LogTexts(p->Stderr());
    // Counting whole lines catches a warning given twice as well as one that is missing or not
    // due.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), c.warned ? 1 : 0) << p->Stderr();
  }
}

// A server and a client of one protocol with different passwords, and an origin behind them.
struct Pair {
  // Both fields are mode names, passed as the first argument of the binary.
  std::string server;
  std::string client;
};

class WrongPassword : public ::testing::TestWithParam<Pair> {
 protected:
  void SetUp() override {
    server_port_ = FreePort();
    server_ = StartListening({GetParam().server, "-l", Local(server_port_), "-p", "right"});
    // Only the port is chosen here; each test starts its own client, because one of them needs
    // --http.
    front_port_ = FreePort();
  }
  std::unique_ptr<Process> Client(Args extra = {}) {
    Args args = {GetParam().client,
                 "-l",
                 Local(front_port_),
                 "-i",
                 "127.0.0.1",
                 "-s",
                 Local(server_port_),
                 "-p",
                 "wrong"};
    // Extra options follow the fixed ones. The wrong password does not keep the client from
    // starting, so its start-up line can still be waited for.
    args.insert(args.end(), extra.begin(), extra.end());
    return StartListening(args);
  }
  Finished Curl(Args args) {
    // curl gives up after 5 seconds, well within the 10 granted to the run, so a stuck request
    // ends with curl's own error message.
    args.insert(args.begin(), {"-sS", "--max-time", "5"});
    return RunToEnd(kCurl, args, seconds(10));
  }

  // If a request got through in spite of the password, this body would show in curl's output.
  HttpOrigin origin_{"never reached"};
  std::uint16_t server_port_ = 0;
  std::uint16_t front_port_ = 0;
  std::unique_ptr<Process> server_;
};

// The stream ciphers read a wrong password's garbage as an address block: now and then it
// names a host or a length that makes the server dial or wait rather than refuse, so a
// request is tried a few times.
TEST_P(WrongPassword, BothSidesNameThePeerAndTheLikelyCause) {
  auto client = Client();
  const std::string origin = Local(origin_.port());
  const std::string clientHint = "server " + Local(server_port_) + " closed the stream to " +
                                 origin + " before answering (a wrong password, a server of " +
                                 "another kind, or a destination it could not reach)";
  const std::string serverHint = "(a wrong password, or a client of another kind)";
  // Each pass first gives the hint a second to appear and sends another request only if it has
  // not. After the fourth request the attempt check ends the loop at once, and the longer waits
  // below cover that last one.
  for (int attempt = 0; attempt < 4 && !server_->WaitForStderr(serverHint, seconds(1)); ++attempt) {
    Finished f = Curl({"-x", "socks5://" + Local(front_port_), "http://" + origin + "/"});
    EXPECT_NE(f.status, 0) << f.out;
  }
  EXPECT_TRUE(client->WaitForStderr(clientHint, seconds(5))) << client->Stderr();
  ASSERT_TRUE(server_->WaitForStderr(serverHint, seconds(5))) << server_->Stderr();
  // The server's line names the client it concerns.
  EXPECT_TRUE(std::regex_search(server_->Stderr(),
                                std::regex("(client|frame from) 127\\.0\\.0\\.1:[0-9]+: .*" +
                                           std::string("\\(a wrong password"))))
      << server_->Stderr();
  // The newline belongs to the search: the bare word "wrong" is part of the hint itself.
  EXPECT_EQ(client->Stderr().find("wrong\n"), std::string::npos);  // no password in the log
}

// The HTTP front answers a plain request that the server ends in silence with a 502 page that
// says the same.
TEST_P(WrongPassword, TheHTTPFrontAnswersAPlainRequestWith502) {
  auto client = Client({"--http"});
  const std::string origin = Local(origin_.port());
  Finished f;
  // A request that hangs on garbage ends without a 502 and is tried again; the last answer is the
  // one compared.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // -w writes a newline and the status code after the body. The body ends in a newline of its
    // own, hence the blank line before 502 in the expected text.
    f = Curl(
        {"-x", "http://" + Local(front_port_), "-w", "\n%{http_code}", "http://" + origin + "/"});
    if (f.out.find("\n502") != std::string::npos) break;
  }
  EXPECT_EQ(f.out, "vexil: server " + Local(server_port_) + " closed the stream to " + origin +
                       " before answering (a wrong password, a server of another kind, or a " +
                       "destination it could not reach)\n\n502")
      << f.err;
}

INSTANTIATE_TEST_SUITE_P(Pairs, WrongPassword,
                         ::testing::Values(Pair{"server", "client"},
                                           Pair{"streamserver", "streamclient"},
                                           Pair{"ssserver", "ssclient"}),
                         [](const auto& info) { return info.param.server; });

// Each HTTP front with its next hop down: curl gets 502 for plain requests and CONNECT alike,
// and the body names the hop.
TEST(HTTPFrontErrors, AHopThatIsDownGets502NamingIt) {
  const std::uint16_t down = FreePort();  // nothing listens there
  const std::uint16_t front = FreePort();
  HttpOrigin origin("never reached");
  const std::string target = "http://" + Local(origin.port()) + "/";
  const Args fronts[] = {
      {"client", "--http", "-l", Local(front), "-i", "127.0.0.1", "-s", Local(down), "-p", "pw"},
      {"socks5tohttp", "-l", Local(front), "-s", Local(down)},
  };
  // The address of the dead hop appears twice, once as the way to the origin and once in the dial
  // error. Both fronts must give the same text.
  const std::string body = "vexil: no stream to " + Local(origin.port()) + " through " +
                           Local(down) + ": dial tcp " + Local(down) + ": Connection refused\n";
  for (const auto& args : fronts) {
    auto p = StartListening(args);
    Finished plain = RunToEnd(kCurl, {"-sS", "--max-time", "5", "-x", "http://" + Local(front),
                                      "-w", "%{http_code}", target});
    EXPECT_EQ(plain.out, body + "502") << args[0] << ": " << plain.err;
    Finished tunnel = RunToEnd(kCurl, {"-sS", "--max-time", "5", "-p", "-x",
                                       "http://" + Local(front), "-w", "%{http_connect}", target});
    EXPECT_EQ(tunnel.out, "502") << args[0] << ": " << tunnel.err;
    // Cuts the 7 characters of "vexil: " from the front and the newline from the end, 8 in all,
    // which leaves the text of the log line. It must appear twice, once for the plain request and
    // once for the CONNECT.
    EXPECT_TRUE(p->WaitForStderr(body.substr(7, body.size() - 8), seconds(5), 2))
        << args[0] << ": " << p->Stderr();
  }
}

TEST(HTTPFrontErrors, ADestinationTheSocks5ServerCannotReachGets502) {
  const std::uint16_t socks = FreePort();
  // Here the next hop is up and only the destination behind it refuses, unlike in the test above.
  auto socks5 = StartListening({"socks5", "-l", Local(socks), "-i", "127.0.0.1"});
  const std::uint16_t front = FreePort();
  auto converter = StartListening({"socks5tohttp", "-l", Local(front), "-s", Local(socks)});
  const std::uint16_t refused = FreePort();
  Finished f = RunToEnd(kCurl, {"-sS", "--max-time", "5", "-x", "http://" + Local(front), "-w",
                                "%{http_code}", "http://" + Local(refused) + "/"});
  // -w puts the code after the body, so it is the last three characters.
  EXPECT_EQ(f.out.substr(f.out.size() - 3), "502") << f.err;
  // Only the start of the body is fixed; the reason after the colon is left open.
  EXPECT_EQ(
      f.out.rfind("vexil: no stream to " + Local(refused) + " through " + Local(socks) + ": ", 0),
      0u)
      << f.out;
}

TEST(HTTPFrontErrors, ARequestTheFrontCannotReadGets400) {
  const std::uint16_t front = FreePort();
  // Nothing listens at the server address, and a request that got as far as dialling would be
  // answered with 502. A 400 therefore shows that the front turned it down before that.
  auto p = StartListening({"client", "--http", "-l", Local(front), "-i", "127.0.0.1", "-s",
                           Local(FreePort()), "-p", "pw"});
  // These are written to the socket as they stand. The first names no host in its target, only in
  // the Host header, and the second has a port above 65535.
  const std::string requests[] = {
      "GET /relative HTTP/1.1\r\nHost: example.com\r\n\r\n",
      "GET http://127.0.0.1:99999/ HTTP/1.1\r\nHost: x\r\n\r\n",
      "CONNECT :80 HTTP/1.1\r\n\r\n",  // would dial the server's own machine
      // A name the address block cannot count: cut, the rest of it would be taken as data.
      "CONNECT " + std::string(300, 'x') + ":80 HTTP/1.1\r\n\r\n",
  };
  for (const auto& request : requests) {
    std::optional<std::string> answer = Exchange(front, request, seconds(5));
    // Stops the test before an empty optional is dereferenced.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << *answer;
    // The blank line ends the headers, so this finds "vexil: " only at the very start of the body.
    EXPECT_NE(answer->find("\r\n\r\nvexil: "), std::string::npos) << *answer;
  }
}

}  // namespace
}  // namespace e2e
