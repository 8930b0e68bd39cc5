// The command-line shell, run as the real binary: help instead of running, fatal errors and
// exit statuses, the multi-instance runner, and the debug endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "tests/e2e/support/process.h"

namespace {

using Args = std::vector<std::string>;
using std::chrono::seconds;

const std::string kBinary = VEXIL_BINARY;

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// One log line: "YYYY/MM/DD HH:MM:SS text".
std::string LogLine(const std::string& text) {
  return "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + text + "\n";
}

bool IsOnlyLogLine(const std::string& err, const std::string& text) {
  return std::regex_match(err, std::regex(LogLine(text)));
}

// A command missing a required flag prints its help and ends with success, opening nothing:
// the test holds the listen and debug ports (TCP and UDP), so any attempt to open them would
// end the process with an error instead. A log line names each flag that is missing.
TEST(CommandLineHelp, MissingRequiredFlagShowsHelpAndOpensNothing) {
  std::uint16_t port = e2e::FreePort();
  std::uint16_t debug_port = e2e::FreePort();
  e2e::BoundSocket tcp(SOCK_STREAM, port, true), udp(SOCK_DGRAM, port);
  e2e::BoundSocket debug_tcp(SOCK_STREAM, debug_port, true);
  const std::string password =
      "server: missing required flag --password \\(-p\\), or VEXIL_PASSWORD in the environment";
  struct Case {
    Args args;
    std::string help;
    std::string missing;  // the log lines, as a pattern
  };
  const Case cases[] = {
      {{"server", "-l", Local(port)}, "Run as server mode", LogLine(password)},
      {{"server", "-l", Local(port), "-p", ""}, "Run as server mode", LogLine(password)},
      {{"server", "-listen", Local(port), "-password="}, "Run as server mode", LogLine(password)},
      {{"server", "-p", "pw"},
       "Run as server mode",
       LogLine("server: missing required flag --listen \\(-l\\)")},
      {{"--debug", "--listen", Local(debug_port), "server", "-l", Local(port)},
       "Run as server mode",
       LogLine(password)},
      {{"-d", "-l", Local(debug_port), "servers"},
       "Run as multiple servers mode",
       LogLine("servers: missing required flag --listenpassword \\(-l\\)")},
      {{"client", "-l", Local(port), "-i", "127.0.0.1", "-s", "127.0.0.1:1"},
       "Run as client mode",
       LogLine("client: missing required flag --password \\(-p\\), or VEXIL_PASSWORD in the "
               "environment")},
      {{"tunnel", "-l", Local(port), "-p", "pw"},
       "Run as tunnel mode",
       LogLine("tunnel: missing required flag --to \\(-t\\)") +
           LogLine("tunnel: missing required flag --server \\(-s\\)")},
      {{"systemproxy"}, "Pac address: like: http://127.0.0.1/pac", ""},
  };
  for (const auto& c : cases) {
    e2e::Finished f = e2e::RunToEnd(kBinary, c.args);
    EXPECT_EQ(f.status, 0) << c.args[0] << "\n" << f.err;
    EXPECT_NE(f.out.find(c.help), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("--"), std::string::npos) << "flags listed:\n" << f.out;
    EXPECT_TRUE(std::regex_match(f.err, std::regex(c.missing))) << c.args[0] << ": " << f.err;
  }
}


TEST(CommandLineHelp, NoCommandShowsApplicationHelp) {
  e2e::Finished f = e2e::RunToEnd(kBinary, {});
  EXPECT_EQ(f.status, 0);
  EXPECT_NE(f.out.find("A Cross-Platform Proxy/VPN Software"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("systemproxy"), std::string::npos) << f.out;

  f = e2e::RunToEnd(kBinary, {"--version"});
  EXPECT_EQ(f.status, 0);
  EXPECT_NE(f.out.find("20180909"), std::string::npos) << f.out;
}

TEST(CommandLineSystemProxy, DoesNothingWithAURLOrRemove) {
  for (const Args& args : {Args{"systemproxy", "-u", "http://x/pac"},
                           Args{"systemproxy", "--url=http://x/pac"}, Args{"systemproxy", "-r"}}) {
    e2e::Finished f = e2e::RunToEnd(kBinary, args);
    EXPECT_EQ(f.status, 0) << args[1];
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "");
  }
}

// Unknown commands and flags, malformed numbers and extra words are fatal log lines with
// status 1, like any other error.
TEST(CommandLineErrors, UsageErrorsAreFatalLogLines) {
  const Args cases[] = {
      {"bogus"},
      {"server", "-l", "127.0.0.1:1", "-p", "x", "--bogus"},
      {"server", "-l", "127.0.0.1:1", "-p", "x", "--debug"},
      {"server", "-l", "127.0.0.1:1", "-p", "x", "--tcpTimeout", "soon"},
      {"server", "-l", "127.0.0.1:1", "-p", "x", "extra"},
  };
  for (const auto& args : cases) {
    e2e::Finished f = e2e::RunToEnd(kBinary, args);
    EXPECT_EQ(f.status, 1) << args.back();
    EXPECT_TRUE(IsOnlyLogLine(f.err, ".+")) << args.back() << ": " << f.err;
    EXPECT_EQ(f.out, "") << args.back();
  }
}

// Any argument may be a password: a usage error names the command or flag that was wrong,
// never a value, whether the value is attached, follows its flag or strays after it.
TEST(CommandLineErrors, UsageErrorsNameFlagsNotValues) {
  const std::string secret = "TOPSECRET";
  struct Case {
    Args args;
    std::string text;
  };
  const Case cases[] = {
      {{"sever", "-l", "127.0.0.1:1", "-p", secret}, "unknown command \"sever\""},
      {{"-p", secret, "server", "-l", "127.0.0.1:1"}, "unknown flag -p"},
      {{"-p" + secret, "server"}, "unknown flag -p\\.\\.\\."},
      {{"-password=" + secret, "server"}, "unknown flag -password"},
      {{"server", "-l", "127.0.0.1:1", "--pasword=" + secret}, "server: unknown flag --pasword"},
      {{"server", "-l", "127.0.0.1:1", "-p", "TOP", secret},
       "server: unexpected argument after --password"},
      {{"server", "-l", "127.0.0.1:1", "-p", secret, "--tcpTimeout", secret},
       "server: invalid value for --tcpTimeout"},
      {{"servers", "-l", "127.0.0.1:1 " + secret, "-l"}, "servers: no value for --listenpassword"},
      {{"servers", "-l", "127.0.0.1:1 " + secret, "127.0.0.1:2 " + secret},
       "servers: unexpected argument after --listenpassword"},
  };
  for (const auto& c : cases) {
    e2e::Finished f = e2e::RunToEnd(kBinary, c.args);
    EXPECT_EQ(f.status, 1) << c.text;
    EXPECT_TRUE(IsOnlyLogLine(f.err, c.text)) << c.text << ": " << f.err;
    EXPECT_EQ(f.err.find("SECRET"), std::string::npos) << f.err;
    EXPECT_EQ(f.out, "") << c.text;
  }
}

TEST(CommandLineErrors, ServerThatCannotListenIsFatal) {
  std::uint16_t port = e2e::FreePort();
  e2e::BoundSocket taken(SOCK_STREAM, port, true);
  e2e::Finished f = e2e::RunToEnd(kBinary, {"server", "-l", Local(port), "-p", "pw"});
  EXPECT_EQ(f.status, 1);
  EXPECT_TRUE(IsOnlyLogLine(f.err, "listen tcp " + Local(port) + ": Address already in use"))
      << f.err;
  EXPECT_EQ(f.err.find("pw"), std::string::npos);
}

TEST(CommandLineErrors, ASecondServerOnARunningServersPortIsRefused) {
  // Each loop of a server listens on the port of its own; another process must still find the
  // port taken rather than share it.
  std::uint16_t port = e2e::FreePort();
  e2e::Process first(kBinary, {"server", "-l", Local(port), "-p", "pw"});
  ASSERT_TRUE(e2e::WaitForTCPPort(port)) << first.Stderr();
  e2e::Finished second = e2e::RunToEnd(kBinary, {"server", "-l", Local(port), "-p", "pw"});
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(IsOnlyLogLine(second.err,
                            "listen (tcp|udp) " + Local(port) + ": Address already in use"))
      << second.err;
  EXPECT_TRUE(first.Running());
}

TEST(CommandLineServers, MalformedEntryEndsTheProcess) {
  const std::vector<std::string> bad_entries = {"127.0.0.1:1", "127.0.0.1:1  pw",
                                                "127.0.0.1:1 pw x"};
  for (const auto& bad : bad_entries) {
    std::uint16_t port = e2e::FreePort();
    e2e::Finished f = e2e::RunToEnd(kBinary, {"servers", "-l", Local(port) + " pw", "-l", bad});
    EXPECT_EQ(f.status, 1) << '"' << bad << '"';
    // The first entry may have started (and said so) before the bad one ends the process.
    // Built piece by piece: g++ 12 warns wrongly about "text" + std::string in optimised builds.
    std::string pattern = "(";
    pattern += LogLine("servers listening on .*");
    pattern += ")?";
    pattern += LogLine("Invalid listenpassword");
    EXPECT_TRUE(std::regex_match(f.err, std::regex(pattern))) << f.err;
  }
}

// An entry whose address or second half is empty (a stray space) is malformed like one with
// no space at all, in every multi-instance command: no instance runs with an empty password
// or an empty remote.
TEST(CommandLineServers, EntryWithAnEmptyHalfEndsTheProcess) {
  struct Case {
    std::string command;
    std::string error;
  };
  const Case cases[] = {
      {"servers", "Invalid listenpassword"},
      {"streamservers", "Invalid listenpassword"},
      {"ssservers", "Invalid listenpassword"},
      {"relays", "Invalid listenremote"},
  };
  for (const auto& c : cases) {
    const std::string local = Local(e2e::FreePort());
    for (const std::string& entry : {local + ' ', ' ' + local}) {
      e2e::Finished f = e2e::RunToEnd(kBinary, {c.command, "-l", entry}, seconds(5));
      EXPECT_EQ(f.status, 1) << c.command << " \"" << entry << '"';
      EXPECT_TRUE(IsOnlyLogLine(f.err, c.error)) << c.command << ": " << f.err;
    }
  }
}

TEST(CommandLineServers, RunsOneServerPerEntry) {
  std::uint16_t a = e2e::FreePort();
  std::uint16_t b = e2e::FreePort();
  e2e::Process p(kBinary, {"servers", "-l", Local(a) + " pw1", "-listenpassword", Local(b) + " pw2",
                           "-tcpTimeout", "30"});
  EXPECT_TRUE(e2e::WaitForTCPPort(a)) << p.Stderr();
  EXPECT_TRUE(e2e::WaitForTCPPort(b)) << p.Stderr();
  EXPECT_TRUE(p.Running());
}

// Every address flag takes a port from 0 to 65535, written as a number, and refuses the rest
// before anything serves; 0 (any free port) only where the program listens.
TEST(CommandLineAddresses, PortsOutsideTheRangeOrNotNumbersAreRefused) {
  const std::string free = Local(e2e::FreePort());
  const std::string peer = Local(e2e::FreePort());
  const Args cases[] = {
      {"server", "-l", "127.0.0.1:70000", "-p", "pw"},
      {"socks5", "-l", "127.0.0.1:96537", "-i", "127.0.0.1"},
      {"relay", "-l", "127.0.0.1:65536", "-r", peer},
      {"client", "-l", "127.0.0.1:-1", "-i", "127.0.0.1", "-s", peer, "-p", "pw"},
      {"socks5tohttp", "-l", "127.0.0.1:http", "-s", peer},
      {"tproxy", "-l", "127.0.0.1:99999", "-s", peer, "-p", "pw"},
      {"servers", "-l", "127.0.0.1:65537 pw"},
      {"client", "-l", free, "-i", "127.0.0.1", "-s", "127.0.0.1:0", "-p", "pw"},
      {"ssclient", "-l", free, "-i", "127.0.0.1", "-s", "127.0.0.1:65536", "-p", "pw"},
      {"tunnel", "-l", free, "-t", "8.8.8.8:65589", "-s", peer, "-p", "pw"},
      {"tunnel", "-l", free, "-t", "8.8.8.8:0", "-s", peer, "-p", "pw"},
      {"tproxy", "-l", free, "-s", "127.0.0.1:0", "-p", "pw"},
      {"relay", "-l", free, "-r", "127.0.0.1:0"},
      {"relays", "-l", free + " 127.0.0.1:65536"},
      {"socks5tohttp", "-l", free, "-s", "127.0.0.1:99999"},
      {"qr", "-s", "1.2.3.4:99999", "-p", "pw"},
  };
  for (const auto& args : cases) {
    e2e::Finished f = e2e::RunToEnd(kBinary, args, seconds(5));
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    EXPECT_EQ(f.status, 1) << shown << "\n" << f.err;
    EXPECT_TRUE(IsOnlyLogLine(f.err, "invalid port")) << shown << ": " << f.err;
  }

  // Port 0 is any free port for a listener.
  e2e::Process listening(kBinary, {"server", "-l", "127.0.0.1:0", "-p", "pw"});
  EXPECT_EQ(listening.Wait(seconds(1)), std::nullopt) << listening.Stderr();
  EXPECT_TRUE(IsOnlyLogLine(listening.Stderr(), "server listening on .*")) << listening.Stderr();
}

std::string Body(const std::string& response) {
  std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

TEST(CommandLineDebug, ServesPagesWithoutPasswords) {
  std::uint16_t port = e2e::FreePort();
  std::uint16_t debug_port = e2e::FreePort();
  const std::string secret = "Sup3rSecretWord";
  e2e::Process p(kBinary, {"--debug", "--listen", Local(debug_port), "server", "-listen",
                           Local(port), "-password=" + secret});
  ASSERT_TRUE(e2e::WaitForTCPPort(debug_port)) << p.Stderr();
  ASSERT_TRUE(e2e::WaitForTCPPort(port)) << p.Stderr();

  auto index = e2e::HttpGet(debug_port, "/debug/pprof/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *index;
  for (const char* page : {"cmdline", "profile", "symbol", "trace", "goroutine", "heap"}) {
    EXPECT_NE(index->find(std::string("href=\"") + page + "\""), std::string::npos) << page;
  }

  auto cmdline = e2e::HttpGet(debug_port, "/debug/pprof/cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_EQ(cmdline->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *cmdline;
  EXPECT_NE(Body(*cmdline).find("\nserver\n-listen\n" + Local(port) + "\n-password=********\n"),
            std::string::npos)
      << *cmdline;

  for (const char* path :
       {"/debug/pprof/goroutine", "/debug/pprof/heap", "/debug/pprof/fd", "/debug/pprof/stats",
        "/debug/pprof/symbol", "/debug/pprof/profile?seconds=1", "/debug/pprof/trace?seconds=1"}) {
    auto page = e2e::HttpGet(debug_port, path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << path << "\n" << *page;
    EXPECT_EQ(page->find(secret), std::string::npos) << path;
  }
  auto missing = e2e::HttpGet(debug_port, "/debug/pprof/nope");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->rfind("HTTP/1.1 404 ", 0), 0u) << *missing;
  EXPECT_EQ(index->find(secret), std::string::npos);
  EXPECT_EQ(cmdline->find(secret), std::string::npos);
  EXPECT_EQ(p.Stderr().find(secret), std::string::npos);
  EXPECT_TRUE(p.Running());
}

TEST(CommandLineDebug, MasksThePasswordsOfListEntries) {
  std::uint16_t a = e2e::FreePort();
  std::uint16_t b = e2e::FreePort();
  std::uint16_t debug_port = e2e::FreePort();
  e2e::Process p(kBinary, {"-d", "-l", Local(debug_port), "servers", "-l", Local(a) + " SecretA",
                           "--listenpassword=" + Local(b) + " SecretB"});
  ASSERT_TRUE(e2e::WaitForTCPPort(debug_port)) << p.Stderr();
  auto cmdline = e2e::HttpGet(debug_port, "/debug/pprof/cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_NE(cmdline->find(Local(a) + " ********\n"), std::string::npos) << *cmdline;
  EXPECT_NE(cmdline->find("--listenpassword=" + Local(b) + " ********\n"), std::string::npos)
      << *cmdline;
  EXPECT_EQ(cmdline->find("Secret"), std::string::npos) << *cmdline;
}

TEST(CommandLineDebug, TakenDebugPortIsLoggedOnceAndTheServerRuns) {
  std::uint16_t port = e2e::FreePort();
  std::uint16_t debug_port = e2e::FreePort();
  e2e::BoundSocket taken(SOCK_STREAM, debug_port, true);
  e2e::Process p(kBinary, {"-d", "-l", Local(debug_port), "server", "-l", Local(port), "-p", "pw"});
  ASSERT_TRUE(p.WaitForStderr("Address already in use", seconds(10))) << p.Stderr();
  ASSERT_TRUE(p.WaitForStderr("server listening on", seconds(10))) << p.Stderr();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a second line, if any
  const std::string err = p.Stderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // that and the start-up line
  EXPECT_NE(err.find(" debug pages: listen tcp " + Local(debug_port) + ": Address already in use\n"),
            std::string::npos)
      << err;
  // Probed last: the server logs the probe connection that closes without a word.
  EXPECT_TRUE(e2e::WaitForTCPPort(port)) << p.Stderr();
  EXPECT_TRUE(p.Running());
}

}  // namespace
