/*
 * Checks the one-line text given for a command line the parser refused. Each row holds the
 * arguments without the program name, a message as the parser might give it, and the expected
 * line. Where the parser text is empty, the line has to come from the arguments and the flag table
 * alone.
 */
#include "cli/vexil/usage_error.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "cli/vexil/app.h"
#include "tests/cli/args.h"

namespace cli {
namespace {

// The real application's flags and commands; the parser's messages below are of the kinds
// it gives, values included, to show that none of them reaches the line.
TEST(UsageErrorText, NamesCommandsAndFlagsNeverValues) {
  const std::string secret = "TOPSECRET";
  struct Case {
    Args args;
    std::string parser_text;
    std::string text;
  };
  // Flags are named as typed when unknown and by their long name when known, so -p is reported as
  // --password. A value glued to an unknown letter is cut off: -tTOPSECRET gives "-t...", while
  // -bogus is named in full. In the tcpDeadline row the message holds two flag names, and the
  // first one has to win, as the second stands where the value is printed.
  const Case cases[] = {
      {{"sever", "-l", "127.0.0.1:1", "-p", secret},
       "The following arguments were not expected: TOPSECRET -p sever",
       "unknown command \"sever\""},
      {{"-p", secret, "server"}, "", "unknown flag -p"},
      {{"-p" + secret, "server"}, "", "unknown flag -p..."},
      {{"-password=" + secret, "server"}, "", "unknown flag -password"},
      {{"--password=" + secret, "server"}, "", "unknown flag --password"},
      {{"server", "-l", "a:1", "-bogus", secret}, "", "server: unknown flag -bogus"},
      {{"server", "-l", "a:1", "-t" + secret}, "", "server: unknown flag -t..."},
      {{"server", "-l", "a:1", "--pasword", secret}, "", "server: unknown flag --pasword"},
      {{"server", "-l", "a:1", "-p", "TOP", secret}, "",
       "server: unexpected argument after --password"},
      {{"server", "-pTOP", secret}, "", "server: unexpected argument after --password"},
      {{"server", secret}, "", "server: unexpected argument"},
      {{"server", "-l", "a:1", "--", secret}, "", "server: unexpected argument after --"},
      {{"server", "-l", "a:1", "-p", secret, "client"}, "",
       "server: unexpected argument after --password"},
      {{"servers", "-l", "a:1 " + secret, "-l"}, "--listenpassword: 1 required TEXT missing",
       "servers: no value for --listenpassword"},
      {{"server", "-l", "a:1", "-p", secret, "--tcpTimeout", secret},
       "Could not convert: --tcpTimeout = TOPSECRET", "server: invalid value for --tcpTimeout"},
      {{"server", "-l", "a:1", "-p", secret, "-tcpDeadline=" + secret},
       "Could not convert: --tcpDeadline = TOPSECRET --tcpTimeout",
       "server: invalid value for --tcpDeadline"},
      {{"-debug=" + secret, "server"}, "--debug: Should be true/false or a number",
       "invalid value for --debug"},
      {{"server", "-l", "a:1", "-p", secret}, "something else: TOPSECRET",
       "server: invalid arguments"},
  };
  FlagScope root = ScopeOf(NewApp()->App());
  for (const auto& c : cases) {
    std::string text = UsageErrorText(root, c.args, c.parser_text);
    EXPECT_EQ(text, c.text) << Join(c.args);
    // Searching for the tail "SECRET" instead of the whole word also catches a value that was only
    // partly removed.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << Join(c.args);
  }
}

}  // namespace
}  // namespace cli
