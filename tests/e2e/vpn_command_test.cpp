// The `vpn` command in a client namespace of its own: everything the namespace sends goes
// through the TUN device, the engine and the native client to the far host, names resolve
// through the VPN's DNS tunnel, and the namespace's routes and resolver file are as they were
// once it has stopped, also after a kill. Runs as root (tests/e2e/support/vpn_hosts.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/support/inet_socket.h"
#include "tests/e2e/support/vpn_content.h"
#include "tests/e2e/support/vpn_hosts.h"
#include "tests/e2e/support/programs.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBulk = 5 * 1024 * 1024;
constexpr char kOriginalResolver[] = "# the namespace's own\nnameserver 192.0.2.53\noptions edns0\n";

class VpnCommand : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(ResolverDir());
    std::ofstream(ResolverDir() + "/resolv.conf") << kOriginalResolver;
    routes_before_ = Routes();
  }

  std::string ResolverDir() const { return "/etc/netns/" + road_.Hosts().Client(); }
  std::string Resolver() const {
    std::ifstream in(ResolverDir() + "/resolv.conf");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Routes() const {
    return e2e::RunToEnd("/usr/sbin/ip", {"-n", road_.Hosts().Client(), "route"}, 10s).out;
  }

  // `vexil vpn` in the client namespace, just started.
  std::unique_ptr<e2e::Process> SpawnVpn() {
    return e2e::VpnHosts::Start(road_.Hosts().Client(),
                                {VEXIL_BINARY, "vpn", "-l", "127.0.0.1:1080", "-s", e2e::kServerAddress,
                                 "--tunDevice", e2e::kTunDevice, "--udpSessionTime", "2"},
                                {e2e::kPasswordEnv});
  }

  // The same, once it says it runs.
  std::unique_ptr<e2e::Process> StartVpn() {
    auto vpn = SpawnVpn();
    EXPECT_TRUE(vpn->WaitForStdout("Ctrl-C to quit\n", 15s)) << vpn->Stderr() << road_.Logs();
    return vpn;
  }

  // "tcp 127.0.0.1:1080"-like lines, one for each socket that listens (TCP) or is bound (UDP) in
  // the client namespace.
  std::set<std::string> Listening() const {
    std::istringstream table(
        e2e::RunToEnd("/usr/sbin/ip", {"netns", "exec", road_.Hosts().Client(), "ss", "-Hlntu"}, 10s).out);
    std::set<std::string> out;
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string proto, state, received, sent, local;
      if (fields >> proto >> state >> received >> sent >> local) out.insert(proto + " " + local);
    }
    return out;
  }

  void ExpectRunning() {
    // what "Ctrl-C to quit" promises: the client's front and the DNS tunnel are open already
    std::set<std::string> listening = Listening();
    for (const char* socket : {"tcp 127.0.0.1:1080", "udp 127.0.0.1:1080", "tcp 127.0.0.1:53", "udp 127.0.0.1:53"}) {
      EXPECT_TRUE(listening.count(socket)) << socket << " not open when the VPN said it runs";
    }
    std::string routes = Routes();
    for (const char* route : {"0.0.0.0/1 via 10.9.9.1 dev vxtun0", "128.0.0.0/1 via 10.9.9.1 dev vxtun0",
                              "10.200.0.2 via 10.200.0.2 dev vcli"}) {
      EXPECT_NE(routes.find(route), std::string::npos) << route << " missing in:\n" << routes;
    }
    EXPECT_EQ(Resolver(), "nameserver 127.0.0.1");
  }

  void ExpectAsFound() {
    EXPECT_EQ(Routes(), routes_before_);
    EXPECT_EQ(Resolver(), kOriginalResolver);
  }

  void StopVpn(e2e::Process& vpn) {
    vpn.Kill(SIGTERM);
    EXPECT_EQ(vpn.Wait(15s), std::optional<int>(0)) << vpn.Stderr();
    EXPECT_NE(vpn.Stdout().find("Quitting...\n"), std::string::npos) << vpn.Stdout();
  }

  e2e::VpnRoad road_{e2e::VpnRoad::FarOnly{}};
  std::string routes_before_;
};

TEST_F(VpnCommand, CarriesTheNamespacesTrafficByNameAndLeavesItAsFound) {
  auto vpn = StartVpn();
  ExpectRunning();

  // by name, through the VPN's resolver and DNS tunnel; 5 MiB each way
  const std::string url = "http://far.test/bytes/" + std::to_string(kBulk);
  e2e::Finished down = road_.RunInClient({"curl", "-sS", "--max-time", "60", "-o", "-", url}, 70s);
  EXPECT_EQ(down.status, std::optional<int>(0)) << down.err << vpn->Stderr() << road_.Logs();
  EXPECT_EQ(e2e::Difference(down.out, e2e::Content(kBulk)), "");

  const std::string body = e2e::Content(kBulk);
  const std::string path = "/tmp/vexil-vpn-command-upload-" + std::to_string(::getpid());
  std::ofstream(path, std::ios::binary) << body;
  e2e::Finished up = road_.RunInClient(
      {"curl", "-sS", "--max-time", "60", "-H", "Expect:", "--data-binary", "@" + path, "http://far.test/upload"},
      70s);
  std::filesystem::remove(path);
  EXPECT_EQ(up.status, std::optional<int>(0)) << up.err << vpn->Stderr();
  EXPECT_EQ(up.out, std::to_string(kBulk) + " " + e2e::Sha256Hex(body));

  // a UDP exchange with the far host
  std::string echoed;
  road_.InClient([&] {
    e2e::InetSocket s(SOCK_DGRAM);
    ASSERT_TRUE(s.Connect(e2e::kDestination, e2e::kEchoPort));
    ASSERT_EQ(::send(s.get(), "ping", 4, 0), 4);
    timeval wait{5, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buf[16];
    ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
    if (n > 0) echoed.assign(buf, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(echoed, "ping") << vpn->Stderr() << road_.Logs();

  StopVpn(*vpn);
  ExpectAsFound();
}

TEST_F(VpnCommand, AStartAfterAKillPutsTheResolverBackFirst) {
  auto killed = StartVpn();
  killed->Kill(SIGKILL);
  killed->Wait(10s);
  EXPECT_EQ(Resolver(), "nameserver 127.0.0.1");  // what a kill leaves

  auto vpn = StartVpn();
  ExpectRunning();
  StopVpn(*vpn);
  ExpectAsFound();
}

// The resolver file is set first, then the routes are added: a SIGTERM in between (a user who
// gives up on a slow start) ends the VPN through its shutdown, which puts both back.
TEST_F(VpnCommand, ASignalWhileItSetsTheSystemUpStillPutsItBack) {
  auto vpn = SpawnVpn();
  auto until = std::chrono::steady_clock::now() + 15s;
  while (Resolver() != "nameserver 127.0.0.1" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(200us);
  }
  ASSERT_EQ(Resolver(), "nameserver 127.0.0.1") << vpn->Stderr();
  vpn->Kill(SIGTERM);
  EXPECT_EQ(vpn->Wait(15s), std::optional<int>(0)) << vpn->Stderr();
  EXPECT_NE(vpn->Stdout().find("Quitting...\n"), std::string::npos) << vpn->Stdout();
  ExpectAsFound();
}

TEST_F(VpnCommand, WithoutADefaultRouteItFailsAndLeavesTheNamespaceAsFound) {
  ASSERT_EQ(e2e::RunToEnd("/usr/sbin/ip", {"-n", road_.Hosts().Client(), "route", "del", "default"}, 10s).status,
            std::optional<int>(0));
  routes_before_ = Routes();
  auto vpn = e2e::VpnHosts::Start(road_.Hosts().Client(),
                                  {VEXIL_BINARY, "vpn", "-l", "127.0.0.1:1080", "-s", e2e::kServerAddress,
                                   "--tunDevice", e2e::kTunDevice},
                                  {e2e::kPasswordEnv});
  EXPECT_EQ(vpn->Wait(20s), std::optional<int>(1));
  EXPECT_NE(vpn->Stderr().find("Can not find default gateway"), std::string::npos) << vpn->Stderr();
  // the half routes went with the device; the resolver file is as it was
  EXPECT_EQ(Resolver(), kOriginalResolver);
  std::string routes = Routes();
  EXPECT_EQ(routes.find("0.0.0.0/1"), std::string::npos) << routes;
  EXPECT_EQ(routes.find("128.0.0.0/1"), std::string::npos) << routes;
}

TEST_F(VpnCommand, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;  // on standard error, or standard output for the help
  };
  const Case cases[] = {
      {{"-l", "0.0.0.0:1080", "-s", e2e::kServerAddress, "-p", "x"}, 1, "Must listen on 127.0.0.1"},
      {{"-l", "127.0.0.1:1080", "-s", e2e::kServerAddress}, 0, "Run as VPN mode"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"ip", "netns", "exec", road_.Hosts().Client(), VEXIL_BINARY, "vpn"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    e2e::Finished run = e2e::RunToEnd("/usr/bin/env", args, 20s);
    EXPECT_EQ(run.status, std::optional<int>(c.status)) << run.err;
    EXPECT_NE((run.err + run.out).find(c.says), std::string::npos) << run.err << run.out;
    ExpectAsFound();
  }
}

}  // namespace
