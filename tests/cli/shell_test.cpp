/*
 * Drives the command-line shell from argument list to exit status. Most tests use a small shell
 * built by RunShell, whose action copies the parsed flags into an Outcome, so a test can compare
 * what the action saw, what was printed and which status came back. The death test covers an
 * action that fails, and the App tests run the real application and search its help pages.
 */
#include "cli/vexil/shell.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "cli/vexil/app.h"
#include "cli/vexil/flags.h"
#include "cli/vexil/secret_env.h"
#include "tests/cli/args.h"

namespace cli {
namespace {

// Captures standard output while alive.
class CaptureStdout {
 public:
  // text_ must be declared before old_: members are initialized in declaration order, and this
  // initializer already uses text_'s buffer. Captures may be nested as long as they end in reverse
  // order, since each one puts back the buffer it found.
  CaptureStdout() : old_(std::cout.rdbuf(text_.rdbuf())) {}
  ~CaptureStdout() { std::cout.rdbuf(old_); }
  std::string Text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
};

// What the test command's action saw.
struct Seen {
  // Stays false when the shell shows help or refuses the arguments, so it tells a run apart from a
  // status of 0 alone.
  bool ran = false;
  std::string debugAddress;
  std::string listen;
  std::string password;
  std::vector<std::string> entries;
  // Starts at 0, so a 60 seen by a test must have come from the flag's own default.
  int tcpTimeout = 0;
};

struct Outcome {
  // Neither of the statuses the tests expect, 0 and 1, so an unset status cannot pass for a
  // result.
  int status = -1;
  Seen seen;
  std::string out;
};

// A shell shaped like the real one (same global flags, a command with listen/l, password/p, a
// list and a time flag) whose action records what it got.
Outcome RunShell(const Args& args) {
  Outcome o;
  Shell shell("Vexil", "1", "test shell");
  AddBool(shell.App(), "debug", "d", shell.Globals().debug, "Enable debug");
  AddString(shell.App(), "listen", "l", shell.Globals().debugAddress, "Listen address for debug");
  // The flags are bound to this object by reference and filled in during parsing, before the
  // action runs. It is separate from o.seen so that parsed values show up there only if the action
  // got past its check for missing flags.
  Seen flags;
  auto action = [&](const CommandContext& context) -> std::error_code {
    // Each pair gives a flag's name and whether it is missing. When one is, the help is shown and
    // the action ends without an error, which leaves status 0 and seen.ran false.
    if (context.HelpForMissing(
            {{"listen", flags.listen.empty()}, {"password", flags.password.empty()}})) {
      return {};
    }
    // The copy replaces the whole struct, including ran and debugAddress, so those two have to be
    // set after it.
    o.seen = flags;
    o.seen.ran = true;
    o.seen.debugAddress = shell.Globals().debugAddress;
    return {};
  };
  CLI::App& cmd = shell.AddCommand("run", "Run the test mode", action);
  AddString(cmd, "listen", "l", flags.listen, "Where to listen");
  AddString(cmd, "password", "p", flags.password, "The password");
  AddStringList(cmd, "entry", "e", flags.entries, "An entry");
  AddTCPTimeout(cmd, flags.tcpTimeout);
  // Starts only once the shell is built, and the text has to be read before the function returns,
  // because it lives in this object.
  CaptureStdout capture;
  o.status = shell.Main(args);
  o.out = capture.Text();
  return o;
}

TEST(Shell, EverySpellingReachesTheFlag) {
  const Args spellings[] = {
      {"vexil", "run", "-l", "a:1", "-p", "pw"},
      {"vexil", "run", "--l", "a:1", "--p", "pw"},
      {"vexil", "run", "-listen", "a:1", "-password", "pw"},
      {"vexil", "run", "--listen", "a:1", "--password", "pw"},
      {"vexil", "run", "-listen=a:1", "-password=pw"},
      {"vexil", "run", "--listen=a:1", "--password=pw"},
      {"vexil", "run", "-l=a:1", "-p=pw"},
      {"vexil", "run", "-la:1", "-ppw"},
  };
  for (const auto& args : spellings) {
    Outcome o = RunShell(args);
    // args[2] is the first flag as spelled in the row, enough to tell which row failed.
    EXPECT_EQ(o.status, 0) << args[2];
    EXPECT_TRUE(o.seen.ran) << args[2];
    EXPECT_EQ(o.seen.listen, "a:1") << args[2];
    EXPECT_EQ(o.seen.password, "pw") << args[2];
    EXPECT_EQ(o.seen.debugAddress, ":6060") << args[2];
    EXPECT_EQ(o.seen.tcpTimeout, 60) << args[2];
  }
}

// A password flag falls back on the environment; the flag wins when both are given, also when
// the flag is empty. The variable is gone from the environment once the flags are read.
TEST(Shell, PasswordFromTheEnvironment) {
  struct Case {
    const char* env;  // nullptr: not set
    Args args;
    bool ran;
    const char* password;
  };
  // An empty variable counts as no password, and an explicit empty flag is not filled from the
  // environment: with "from env" set, -p "" still ends in the help page.
  const Case cases[] = {
      {"from env", {"vexil", "run", "-l", "a:1"}, true, "from env"},
      {"from env", {"vexil", "run", "-l", "a:1", "-p", "flag"}, true, "flag"},
      {"from env", {"vexil", "run", "-l", "a:1", "--password=flag"}, true, "flag"},
      {"from env", {"vexil", "run", "-l", "a:1", "-p", ""}, false, ""},
      {"", {"vexil", "run", "-l", "a:1"}, false, ""},
      {nullptr, {"vexil", "run", "-l", "a:1"}, false, ""},
  };
  for (const auto& c : cases) {
    if (c.env) {
      ::setenv(kPasswordEnv, c.env, 1);
    } else {
      ::unsetenv(kPasswordEnv);
    }
    Outcome o = RunShell(c.args);
    EXPECT_EQ(o.status, 0) << Join(c.args);
    EXPECT_EQ(o.seen.ran, c.ran) << Join(c.args);
    EXPECT_EQ(o.seen.password, c.password) << Join(c.args);
    // Checked for every row, so the variable has to disappear even when the flag supplied the
    // password or the run ended in help.
    EXPECT_EQ(std::getenv(kPasswordEnv), nullptr) << Join(c.args);
  }
}

TEST(Shell, GlobalAndCommandListenAreDifferentFlags) {
  // The position decides: -listen before "run" sets the debug address, the same spelling after it
  // sets the command's own flag.
  Outcome o =
      RunShell({"vexil", "-d", "-listen", "127.0.0.1:7", "run", "-listen", "a:1", "-p", "x"});
  ASSERT_TRUE(o.seen.ran);
  EXPECT_EQ(o.seen.debugAddress, "127.0.0.1:7");
  EXPECT_EQ(o.seen.listen, "a:1");
}

TEST(Shell, ValuesThatLookLikeFlagsStayValues) {
  // -p takes the next argument whatever it looks like, so "-listen" becomes the password and is
  // not rewritten to a flag. The negative number is likewise a value of -tcpTimeout.
  Outcome o = RunShell({"vexil", "run", "-l", "a:1", "-p", "-listen", "-tcpTimeout", "-5"});
  ASSERT_TRUE(o.seen.ran);
  EXPECT_EQ(o.seen.password, "-listen");
  EXPECT_EQ(o.seen.tcpTimeout, -5);
}

TEST(Shell, ListFlagTakesOneEntryPerOccurrence) {
  Outcome o = RunShell(
      {"vexil", "run", "-l", "a:1", "-p", "x", "-e", "a b", "-entry", "c d", "--entry=e f"});
  ASSERT_TRUE(o.seen.ran);
  EXPECT_EQ(o.seen.entries, (std::vector<std::string>{"a b", "c d", "e f"}));
  // "a b" is one argument and one entry. The separate "c d" is not taken as a second value of -e,
  // but left over and refused.
  EXPECT_NE(RunShell({"vexil", "run", "-l", "a:1", "-p", "x", "-e", "a b", "c d"}).status, 0);
}

TEST(Shell, MissingRequiredFlagShowsTheCommandHelp) {
  // The rows without -p need the password variable to be unset, or it would supply the missing
  // value.
  const Args cases[] = {
      {"vexil", "run", "-l", "a:1"},
      {"vexil", "run", "-l", "a:1", "-p", ""},
      {"vexil", "run", "-l", "a:1", "--password="},
      {"vexil", "run", "-p", "x"},
      {"vexil", "-d", "run"},
  };
  for (const auto& args : cases) {
    Outcome o = RunShell(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(o.seen.ran);
    EXPECT_NE(o.out.find("Run the test mode"), std::string::npos) << o.out;
    // The command's description could also stand in a list of commands; its flag name shows that
    // this is the command's own page.
    EXPECT_NE(o.out.find("--password"), std::string::npos) << o.out;
  }
}

TEST(Shell, NoCommandShowsTheApplicationHelp) {
  Outcome o = RunShell({"vexil"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("test shell"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("run"), std::string::npos) << o.out;
}

TEST(Shell, UsageErrorsDoNotSucceed) {
  const Args cases[] = {
      {"vexil", "bogus"},
      {"vexil", "run", "--bogus"},
      {"vexil", "run", "-l", "a:1", "-p", "x", "--debug"},  // global flag after the command
      {"vexil", "run", "-l", "a:1", "-p", "x", "--tcpTimeout", "soon"},
      {"vexil", "run", "-l", "a:1", "-p", "x", "extra"},
  };
  for (const auto& args : cases) {
    Outcome o = RunShell(args);
    EXPECT_EQ(o.status, 1) << args.back();
    EXPECT_FALSE(o.seen.ran) << args.back();
  }
}

TEST(ShellDeathTest, ActionErrorIsFatal) {
#ifdef VEXIL_UNDER_EMULATOR
  // The emulator cannot start the test program again; the child is only forked, which is safe
  // enough here since CTest runs every test in a process of its own.
  GTEST_FLAG_SET(death_test_style, "fast");
#else
  // In this style the child starts the test program afresh and runs this test again up to the
  // death statement, so whatever stands before that statement runs in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // other tests may have left loop threads
#endif
  auto fail = [] {
    Shell shell("Vexil", "1", "test shell");
    shell.AddCommand("fail", "Fails", [](const CommandContext&) -> std::error_code {
      return std::make_error_code(std::errc::address_in_use);
    });
    shell.Main({"vexil", "fail"});
  };
  // Main has to end the process itself; a plain return would fail the test. The pattern is
  // anchored at both ends, so any other output on standard error fails it as well. Counts such as
  // {4} need POSIX regular expressions, which GoogleTest's simple built-in matcher does not
  // support.
  EXPECT_EXIT(fail(), testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Address already in use\n$");
}

// The real application: its commands appear in their order, and a command missing a required
// flag shows its flags with their usage texts and defaults.
TEST(App, HelpPages) {
  CaptureStdout capture;
  ASSERT_EQ(NewApp()->Main({"vexil"}), 0);
  std::string help = capture.Text();
  EXPECT_NE(help.find("A Cross-Platform Proxy/VPN Software"), std::string::npos) << help;
  std::size_t at = 0;
  // The trailing space keeps "server" from matching inside "servers". Each search starts at the
  // previous hit, so a command listed too early is not found.
  for (const char* command : {"server ", "servers ", "client ", "tproxy ", "systemproxy "}) {
    std::size_t found = help.find(command, at);
    ASSERT_NE(found, std::string::npos) << command << " in order in\n" << help;
    at = found;
  }

  struct Case {
    Args args;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {{"vexil", "server", "-l", "127.0.0.1:1"},
       {"Run as server mode", "Server listen address, like: 0.0.0.0:1080", "Server password",
        "--tcpTimeout INT=60", "--tcpDeadline INT=0", "--udpDeadline INT=60"}},
      {{"vexil", "servers"},
       {"Run as multiple servers mode", "server and password, like '0.0.0.0:1080 password'",
        "--tcpTimeout INT=60"}},
      {{"vexil", "client", "-l", "127.0.0.1:1", "-i", "127.0.0.1", "-s", "1.2.3.4:1"},
       {"Run as client mode", "Client IP address, like: 127.0.0.1", "--udpSessionTime INT=60",
        "udp session time (s), in most cases need this",
        "If true, client start a http(s) proxy. default socks5"}},
      {{"vexil", "tproxy", "-l", "127.0.0.1:1", "-s", "1.2.3.4:1"},
       {"Run as tproxy mode, transparent proxy, only works on Linux",
        "Client listen address, like: 127.0.0.1:1080", "Server address, like: 1.2.3.4:1080",
        "--tcpTimeout INT=60", "--tcpDeadline INT=0", "--udpDeadline INT=60"}},
      {{"vexil", "systemproxy"},
       {"Pac address: like: http://127.0.0.1/pac", "Remove pac url from system proxy"}},
  };
  for (const auto& c : cases) {
    // Nested inside the outer capture: it takes over the output for one page and hands it back at
    // the end of each round.
    CaptureStdout page;
    ASSERT_EQ(NewApp()->Main(c.args), 0) << c.args[1];
    for (const auto& text : c.texts) {
      EXPECT_NE(page.Text().find(text), std::string::npos) << text << " in\n" << page.Text();
    }
  }
}

TEST(App, SystemProxyDoesNothingWithAURLOrRemove) {
  for (const Args& args : {Args{"vexil", "systemproxy", "-u", "http://x/pac"},
                           Args{"vexil", "systemproxy", "-remove"}}) {
    CaptureStdout capture;
    EXPECT_EQ(NewApp()->Main(args), 0);
    // Empty output shows that the help page did not appear. Status and standard output are all
    // this test looks at.
    EXPECT_EQ(capture.Text(), "");
  }
}

}  // namespace
}  // namespace cli
