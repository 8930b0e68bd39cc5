#include "cli/vexil/cmdline_mask.h"

#include <gtest/gtest.h>

#include "cli/vexil/app.h"
#include "cli/vexil/flag_scope.h"
#include "tests/cli/args.h"

namespace cli {
namespace {

// Every way of writing a password on the command line is masked; addresses and other values
// stay readable. The secrets in the cases all contain "secret", which must never survive.
TEST(MaskPasswords, Table) {
  struct Case {
    Args in;
    Args out;
  };
  const Case cases[] = {
      {{"server", "-l", "0.0.0.0:1", "-p", "secret"},
       {"server", "-l", "0.0.0.0:1", "-p", "********"}},
      {{"server", "--p", "secret"}, {"server", "--p", "********"}},
      {{"server", "-password", "secret"}, {"server", "-password", "********"}},
      {{"server", "--password", "secret"}, {"server", "--password", "********"}},
      {{"server", "-password=secret"}, {"server", "-password=********"}},
      {{"server", "--password=secret"}, {"server", "--password=********"}},
      {{"server", "-p=secret"}, {"server", "-p=********"}},
      {{"server", "-psecret"}, {"server", "-p********"}},
      {{"server", "-p", "-listen=secret"}, {"server", "-p", "********"}},
      {{"--debug", "--listen", ":6060", "server", "-l", "x:1", "-p", "secret"},
       {"--debug", "--listen", ":6060", "server", "-l", "x:1", "-p", "********"}},
      {{"client", "-l", "x:1", "-i", "127.0.0.1", "-s", "y:2", "-p", "secret", "--http"},
       {"client", "-l", "x:1", "-i", "127.0.0.1", "-s", "y:2", "-p", "********", "--http"}},
      {{"client", "-ip", "127.0.0.1", "-password", "secret"},
       {"client", "-ip", "127.0.0.1", "-password", "********"}},
      // "address password" entries keep their address.
      {{"servers", "-l", "0.0.0.0:1 secret1", "--listenpassword", "0.0.0.0:2 secret2"},
       {"servers", "-l", "0.0.0.0:1 ********", "--listenpassword", "0.0.0.0:2 ********"}},
      {{"servers", "-listenpassword=0.0.0.0:1 secret"},
       {"servers", "-listenpassword=0.0.0.0:1 ********"}},
      {{"servers", "-l", "0.0.0.0:1  secret"}, {"servers", "-l", "0.0.0.0:1 ********"}},
      {{"servers", "-l0.0.0.0:1 secret"}, {"servers", "-l0.0.0.0:1 ********"}},
      // An entry without a space may be a bare password: masked whole.
      {{"servers", "-l", "secret"}, {"servers", "-l", "********"}},
      // Nothing else is touched.
      {{"server", "-l", "password:1"}, {"server", "-l", "password:1"}},
      {{"systemproxy", "-u", "http://x/pac"}, {"systemproxy", "-u", "http://x/pac"}},
  };
  auto app = NewApp();
  FlagScope scope = ScopeOf(app->App());
  for (const auto& c : cases) {
    Args masked = MaskPasswords(scope, c.in);
    EXPECT_EQ(Join(masked), Join(c.out)) << "in: " << Join(c.in);
    EXPECT_EQ(Join(masked).find("secret"), std::string::npos) << Join(masked);
  }
}

}  // namespace
}  // namespace cli
