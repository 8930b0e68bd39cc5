// The password from VEXIL_PASSWORD, as the service units pass it: honoured by the server and
// the client when their --password flag is absent, overruled by the flag, and shown by none of
// the debug pages, the logs, the process's command line or its environment.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/support/origin.h"
#include "tests/e2e/support/process.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

const std::string kCurl = "/usr/bin/curl";
// Two different values, neither part of the other, so a hit in a search names the one that leaked,
// and both are too odd to turn up in a page by chance.
const std::string kSecret = "env-Secret-81c7";
const std::string kOther = "flag-Other-5d02";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
std::string Env(const std::string& password) { return "VEXIL_PASSWORD=" + password; }

// Reads to the end of the file instead of asking for its size, which /proc reports as zero. The
// NUL bytes between arguments or variables stay in the string. A file that cannot be opened gives
// an empty string.
std::string ProcFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a person could see of a running vexil: its debug pages, its environment in /proc, its
// logs, and its command line unless the password was given there.
std::string Everything(Process& p, std::uint16_t debug_port, bool with_cmdline) {
  std::string seen;
  for (const char* path :
       {"/debug/pprof/", "/debug/pprof/cmdline", "/debug/pprof/goroutine", "/debug/pprof/heap",
        "/debug/pprof/fd", "/debug/pprof/stats", "/debug/pprof/symbol",
        "/debug/pprof/profile?seconds=1", "/debug/pprof/trace?seconds=1"}) {
    auto page = HttpGet(debug_port, path);
    // A page that does not answer stops the test: skipped, it would let the search for the
    // passwords pass without having looked at it.
    if (!page) throw std::runtime_error(std::string("no debug page ") + path + ": " + p.Stderr());
    seen += *page;
  }
  // The kernel's own record of the arguments holds a password given by flag, so it is left out
  // then. The page /debug/pprof/cmdline is read in both cases and must hide the password even when
  // the flag carried it.
  if (with_cmdline) seen += ProcFile(p.pid(), "cmdline");
  // /proc shows the memory the environment was started in, so unsetenv alone would leave the value
  // readable here: its bytes must be overwritten.
  seen += ProcFile(p.pid(), "environ") + p.Stderr();
  return seen;
}

TEST(PasswordFromEnvironment, HonouredOverruledByTheFlagAndNeverShown) {
  struct Case {
    const char* name;
    Args server_flags;
    std::string server_env;
    Args client_flags;
    std::string client_env;
    bool fetches;
  };
  // A fetch works only when both ends settle on the same password. In the second row the server
  // would hold the other value if its environment won, and the client could not get through. The
  // third passes only if the server took its password from the variable, as the client has it by
  // flag. The last shows that a wrong password is refused.
  const Case cases[] = {
      {"both from the environment", {}, kSecret, {}, kSecret, true},
      {"the flag wins over the environment", {"-p", kSecret}, kOther, {"-p", kSecret}, "", true},
      {"the client's flag wins", {}, kSecret, {"--password", kSecret}, kOther, true},
      {"the server really uses the variable", {}, kSecret, {"-p", kOther}, "", false},
  };
  HttpOrigin origin("page through vexil\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint16_t server_port = FreePort(), socks_port = FreePort();
    std::uint16_t server_debug = FreePort(), client_debug = FreePort();
    // The first -l, before the mode's name, is the debug endpoint; the second belongs to the mode.
    // The password flags go at the end so that the mode gets them too.
    Args server_args = {"-d", "-l", Local(server_debug), "server", "-l", Local(server_port)};
    server_args.insert(server_args.end(), c.server_flags.begin(), c.server_flags.end());
    Args client_args = {"-d", "-l", Local(client_debug), "client", "-l", Local(socks_port),
                        "-i", "127.0.0.1", "-s", Local(server_port)};
    client_args.insert(client_args.end(), c.client_flags.begin(), c.client_flags.end());
    std::vector<std::string> server_env, client_env;
    // An empty string in the table means that the variable is not passed at all, not that it is
    // passed empty.
    if (!c.server_env.empty()) server_env.push_back(Env(c.server_env));
    if (!c.client_env.empty()) client_env.push_back(Env(c.client_env));

    Process server(VEXIL_BINARY, server_args, server_env);
    ASSERT_TRUE(WaitForTCPPort(server_port)) << server.Stderr() << server.Stdout();
    Process client(VEXIL_BINARY, client_args, client_env);
    ASSERT_TRUE(WaitForTCPPort(socks_port)) << client.Stderr() << client.Stdout();
    ASSERT_TRUE(WaitForTCPPort(server_debug)) << server.Stderr() << server.Stdout();
    ASSERT_TRUE(WaitForTCPPort(client_debug)) << client.Stderr() << client.Stdout();

    // The time limit ends the mismatched case even if the connection hangs instead of closing;
    // curl then exits with an error as well.
    auto r = RunToEnd(kCurl, {"-sS", "--max-time", "10", "--socks5-hostname", Local(socks_port),
                              "http://127.0.0.1:" + std::to_string(origin.port()) + "/"});
    if (c.fetches) {
      EXPECT_EQ(r.status, 0) << r.err << server.Stderr() << client.Stderr();
      EXPECT_EQ(r.out, "page through vexil\n");
    } else {
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_EQ(r.out, "");
    }
    // Looked at after the fetch, so that the passwords have been in use and anything logged about
    // the connection is included. Both values are searched for in both processes: an overruled
    // password must not show either.
    for (std::string seen : {Everything(server, server_debug, c.server_flags.empty()),
                             Everything(client, client_debug, c.client_flags.empty())}) {
      EXPECT_EQ(seen.find(kSecret), std::string::npos) << seen;
      EXPECT_EQ(seen.find(kOther), std::string::npos) << seen;
    }
  }
}

}  // namespace
}  // namespace e2e
