#pragma once
// The road of the VPN engine's end-to-end tests, built for one test and torn down after it,
// whatever the test did (vpn_hosts.sh builds the namespaces; root and iproute2 are needed):
//
//   client namespace: applications -> TUN device vxtun0 (10.9.9.2/24, default route) ->
//                     vpn_engine_host -> vexil client (SOCKS5 on 127.0.0.1:1080)
//                     -> veth 10.200.0.1 ...
//   far namespace:    ... 10.200.0.2 vexil server:8388 -> 198.51.100.10 (vpn_far_peers.py:
//                     HTTP on 80, reply after the request's end on 81, UDP echo on 7) and
//                     8.8.8.8:53 (vpn_dns_peer.py)
//
// The password reaches both vexil processes through VEXIL_PASSWORD.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/support/scripted_hosts.h"
#include "tests/e2e/support/programs.h"

namespace e2e {

inline constexpr char kTunDevice[] = "vxtun0";
inline constexpr char kTunAddress[] = "10.9.9.2";
inline constexpr char kTunGateway[] = "10.9.9.1";
inline constexpr char kDestination[] = "198.51.100.10";
inline constexpr char kDnsServer[] = "8.8.8.8";
inline constexpr std::uint16_t kHttpPort = 80;
inline constexpr std::uint16_t kAfterEndPort = 81;  // answers after the request's end
inline constexpr std::uint16_t kEchoPort = 7;
inline constexpr std::size_t kAfterEndReply = 5 * 1024 * 1024;

class VpnHosts : public ScriptedHosts {
 public:
  VpnHosts() : ScriptedHosts("vpn_hosts.sh", "vxvpn", {}, "root and iproute2 are needed") {}
  std::string Client() const { return Prefix() + "-cli"; }
  std::string Far() const { return Prefix() + "-far"; }
};

// What the engine holds, from /proc.
struct EngineUsage {
  std::size_t descriptors = 0;
  std::size_t rss_kib = 0;
};

// What the engine tracks, as it says on SIGUSR1.
struct EngineFlows {
  std::size_t tcp = 0, udp = 0, fragments = 0;
};

inline constexpr char kServerAddress[] = "10.200.0.2:8388";
inline constexpr char kPasswordEnv[] = "VEXIL_PASSWORD=vpn-engine-test-secret";

class VpnRoad {
 public:
  // `udp_session_time`: the client's --udpSessionTime, in seconds.
  explicit VpnRoad(int udp_session_time = 2) {
    StartFar();
    client_ = VpnHosts::Start(hosts_.Client(),
                              {VEXIL_BINARY, "client", "-l", "127.0.0.1:1080", "-i", "127.0.0.1", "-s",
                               kServerAddress, "--udpSessionTime", std::to_string(udp_session_time)},
                              {kPasswordEnv});
    VpnHosts::WaitListening(hosts_.Client(), "127.0.0.1", 1080, *client_);
    engine_ = StartReady(hosts_.Client(),
                         {VPN_ENGINE_HOST, kTunDevice, kTunAddress, kTunGateway, "255.255.255.0",
                          "127.0.0.1:1080", kDnsServer},
                         {EngineSanitizerOptions()});
    if (hosts_.Run("route", {kTunDevice, kTunGateway}) != 0) {
      throw std::runtime_error("cannot route the client namespace through " + std::string(kTunDevice));
    }
  }
  // Only the far host, and a default route to it: for the `vpn` command, which the test runs.
  struct FarOnly {};
  explicit VpnRoad(FarOnly) {
    StartFar();
    if (hosts_.Run("gateway") != 0) throw std::runtime_error("cannot route the client namespace to the far host");
  }
  ~VpnRoad() {
    if (engine_) StopEngine();
  }
  VpnRoad(const VpnRoad&) = delete;
  VpnRoad& operator=(const VpnRoad&) = delete;

  const VpnHosts& Hosts() const { return hosts_; }

  // Programs and threads among the applications.
  std::unique_ptr<Process> StartInClient(std::vector<std::string> args) const {
    return VpnHosts::Start(hosts_.Client(), std::move(args));
  }
  Finished RunInClient(std::vector<std::string> args, std::chrono::milliseconds timeout) const {
    args.insert(args.begin(), {"ip", "netns", "exec", hosts_.Client()});
    return RunToEnd("/usr/bin/env", args, timeout);
  }
  void InClient(const std::function<void()>& fn) const { VpnHosts::In(hosts_.Client(), fn); }

  Process& Engine() { return *engine_; }

  EngineUsage Usage() const {
    EngineUsage usage;
    const std::string proc = "/proc/" + std::to_string(engine_->pid());
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++usage.descriptors;
    }
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) usage.rss_kib = std::stoul(line.substr(6));
    }
    return usage;
  }

  // Asks the engine (SIGUSR1) and waits for its answer.
  EngineFlows Flows() {
    const std::string tag = "tcp=";
    auto lines = [&] { return Lines(engine_->Stdout(), tag); };
    std::size_t before = lines().size();
    engine_->Kill(SIGUSR1);
    for (int i = 0; i < 500 && lines().size() <= before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto now = lines();
    if (now.size() <= before) throw std::runtime_error("the engine does not tell its flows: " + Logs());
    EngineFlows flows;
    std::istringstream in(now.back());
    std::string field;
    while (in >> field) {
      auto at = field.find('=');
      std::size_t value = std::stoul(field.substr(at + 1));
      std::string name = field.substr(0, at);
      (name == "tcp" ? flows.tcp : name == "udp" ? flows.udp : flows.fragments) = value;
    }
    return flows;
  }

  // Source ports of the datagrams that reached the UDP echo, in order.
  std::vector<std::uint16_t> EchoSources() const {
    std::vector<std::uint16_t> ports;
    for (const auto& line : Lines(far_peers_->Stdout(), "udp ")) {
      ports.push_back(static_cast<std::uint16_t>(std::stoul(line.substr(4))));
    }
    return ports;
  }

  // How many queries for `name` (with its final dot) of `type` reached the DNS server.
  std::size_t DnsQueries(const std::string& name, const std::string& type) const {
    return Lines(dns_->Stdout(), "query " + name + " " + type + "\n").size();
  }

  // Stops the engine with SIGTERM: its exit status, nullopt when it still ran after 10 s.
  std::optional<int> StopEngine() {
    engine_->Kill(SIGTERM);
    return engine_->Wait(std::chrono::seconds(10));
  }

  // What the programs on the road wrote to standard error, the last part of each.
  std::string Logs() const {
    std::string out;
    const std::pair<const char*, const Process*> programs[] = {
        {"engine", engine_.get()}, {"client", client_.get()}, {"server", server_.get()},
        {"far peers", far_peers_.get()}, {"dns peer", dns_.get()}};
    for (const auto& [name, process] : programs) {
      if (!process) continue;
      std::string err = process->Stderr();
      if (err.size() > 3000) err = "..." + err.substr(err.size() - 3000);
      out += std::string("--- ") + name + ":\n" + err;
    }
    return out;
  }

 private:
  void StartFar() {
    const std::string support = VEXIL_SOURCE_DIR "/tests/e2e/support/";
    far_peers_ = StartReady(hosts_.Far(), {"/usr/bin/python3", support + "vpn_far_peers.py", kDestination});
    dns_ = StartReady(hosts_.Far(), {"/usr/bin/python3", support + "vpn_dns_peer.py", kDnsServer});
    server_ = VpnHosts::Start(hosts_.Far(), {VEXIL_BINARY, "server", "-l", kServerAddress}, {kPasswordEnv});
    VpnHosts::WaitListening(hosts_.Far(), "10.200.0.2", 8388, *server_);
  }

  // Starts a program and waits until it prints "ready".
  static std::unique_ptr<Process> StartReady(const std::string& ns, std::vector<std::string> args,
                                             const std::vector<std::string>& env = {}) {
    std::string name = args[0];
    auto process = VpnHosts::Start(ns, std::move(args), env);
    if (!process->WaitForStdout("ready\n", std::chrono::seconds(10))) {
      throw std::runtime_error(name + " is not ready: " + process->Stderr());
    }
    return process;
  }

  // In a sanitizer build AddressSanitizer keeps up to 256 MiB of freed memory in quarantine,
  // which the tests would count as the engine's; 16 MiB still catches use after free. Other
  // builds ignore the variable.
  static std::string EngineSanitizerOptions() {
    const char* given = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (given && *given ? std::string(given) + ":" : "") +
           "quarantine_size_mb=16";
  }

  // The lines of `text` that begin with `prefix` (a prefix ending in a newline matches whole
  // lines).
  static std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) break;  // not whole yet
      if (text.compare(at, prefix.size(), prefix) == 0) out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }

  VpnHosts hosts_;
  std::unique_ptr<Process> far_peers_, dns_, server_, client_, engine_;
};

}  // namespace e2e
