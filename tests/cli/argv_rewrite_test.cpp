#include "cli/vexil/argv_rewrite.h"

#include <gtest/gtest.h>

#include "cli/vexil/app.h"
#include "cli/vexil/flag_scope.h"
#include "tests/cli/args.h"

namespace cli {
namespace {

// Rewriting against the real command table: every spelling of a declared flag comes out as its
// long name (values attached with "=" as the next argument), and nothing else changes.
TEST(RewriteArgs, Table) {
  struct Case {
    Args in;
    Args out;
  };
  const Case cases[] = {
      // Global flags, before the command.
      {{"-listen", "127.0.0.1:1", "server"}, {"--listen", "127.0.0.1:1", "server"}},
      {{"--listen=127.0.0.1:1", "server"}, {"--listen", "127.0.0.1:1", "server"}},
      {{"-debug", "server"}, {"--debug", "server"}},
      {{"--d", "server"}, {"--debug", "server"}},
      {{"-d", "-l", "x", "server"}, {"--debug", "--listen", "x", "server"}},
      {{"-debug=false", "server"}, {"--debug=false", "server"}},
      {{"-help"}, {"--help"}},
      {{"-version"}, {"--version"}},
      // A command's own flags, after its name.
      {{"server", "-listen", "a", "-password", "b"},
       {"server", "--listen", "a", "--password", "b"}},
      {{"server", "-password=b"}, {"server", "--password", "b"}},
      {{"server", "--password="}, {"server", "--password", ""}},
      {{"server", "-l=a"}, {"server", "--listen", "a"}},
      {{"server", "--l", "a", "--p", "b"}, {"server", "--listen", "a", "--password", "b"}},
      {{"server", "-l", "a", "-p", "b"}, {"server", "--listen", "a", "--password", "b"}},
      {{"server", "-pSECRET"}, {"server", "-pSECRET"}},
      {{"server", "-tcpTimeout", "-5"}, {"server", "--tcpTimeout", "-5"}},
      {{"server", "--tcpDeadline=-1"}, {"server", "--tcpDeadline", "-1"}},
      // Values stay values, whatever they look like.
      {{"server", "-p", "-listen"}, {"server", "--password", "-listen"}},
      {{"server", "-p", "--debug"}, {"server", "--password", "--debug"}},
      {{"-listen", "server", "server"}, {"--listen", "server", "server"}},
      // "-ip" is the long flag ip, not -i with the value "p".
      {{"client", "-ip", "127.0.0.1", "-server", "s:1", "-http"},
       {"client", "--ip", "127.0.0.1", "--server", "s:1", "--http"}},
      {{"servers", "-listenpassword", "a:1 pw", "-l", "b:2 pw"},
       {"servers", "--listenpassword", "a:1 pw", "--listenpassword", "b:2 pw"}},
      {{"systemproxy", "-url", "http://x/pac", "-remove"},
       {"systemproxy", "--url", "http://x/pac", "--remove"}},
      // The global debug flag after a command is not the command's: left for the parser to refuse.
      {{"server", "-debug"}, {"server", "-debug"}},
      {{"server", "-bogus", "-5"}, {"server", "-bogus", "-5"}},
      {{"server", "--", "-listen"}, {"server", "--", "-listen"}},
  };
  auto app = NewApp();
  FlagScope scope = ScopeOf(app->App());
  for (const auto& c : cases) {
    EXPECT_EQ(Join(RewriteArgs(scope, c.in)), Join(c.out)) << "in: " << Join(c.in);
  }
}

}  // namespace
}  // namespace cli
