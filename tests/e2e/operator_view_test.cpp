// What an operator sees of the real `vexil` with --debug: one trace line per relayed connection
// in every kind of mode (the native and Shadowsocks pairs, relay, raw SOCKS5 server, tunnel)
// and per UDP exchange; and /metrics, read by Prometheus's own parser (python3-prometheus-client),
// whose counters move exactly as a known transfer passes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/e2e/support/descriptors.h"
#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/socks5_peer.h"
#include "tests/e2e/support/udp_recorder.h"
#include "tests/e2e/support/udp_socket.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kPassword = "trace-test-Pw0rd";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A request that the answering peer reads to its end (the half-close), and the whole answer,
// which is much longer: the two directions cannot be mistaken for each other.
struct Transfer {
  std::string request = std::string(777, 'q');
  std::string answer = TcpAnswerAtEnd::ReplyTo(request);
};

// Sends the request over `fd` (connected to the destination through the proxy), half-closes
// and reads the answer to its end.
std::string Exchange(int fd, const std::string& request) {
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[16384];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  return answer;
}

// Waits until `p` has logged a line that matches `pattern`; the first match.
std::smatch WaitForLine(const Process& p, const std::regex& pattern,
                        std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    static std::string log;  // the match refers into it
    log = p.Stderr();
    std::smatch m;
    if (std::regex_search(log, m, pattern)) return m;
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(20ms);
  }
}

// A proxy process with the debug switch, its debug endpoint on a port of its own. Its start-up
// line says it serves: a probing connection would be traced too (through the tunnel, even
// relayed to the target).
std::unique_ptr<Process> StartDebug(std::vector<std::string> args, std::uint16_t port,
                                    std::uint16_t debug_port = FreePort()) {
  args.insert(args.begin(), {"--debug", "--listen", Local(debug_port)});
  auto p = std::make_unique<Process>(VEXIL_BINARY, args);
  if (!p->WaitForStderr(" listening on 127.0.0.1:" + std::to_string(port), 10s)) {
    throw std::runtime_error(args[3] + " does not listen: " + p->Stderr());
  }
  return p;
}

// One way through vexil to a destination: the processes, which of them the test's connection
// enters (and whether through SOCKS5), and the services expected to trace it.
struct Traced {
  Process* process;
  std::string mode;
  std::uint16_t port;
};
struct Route {
  std::vector<std::unique_ptr<Process>> processes;
  std::uint16_t entry = 0;
  bool socks = false;
  std::vector<Traced> traced;  // the first is the entry's
};

Route ServerAndClient(const std::string& server, const std::string& client, std::uint16_t) {
  Route r;
  std::uint16_t server_port = FreePort();
  r.entry = FreePort();
  r.socks = true;
  r.processes.push_back(StartDebug({server, "-l", Local(server_port), "-p", kPassword}, server_port));
  r.processes.push_back(StartDebug({client, "-l", Local(r.entry), "-i", "127.0.0.1", "-s",
                                    Local(server_port), "-p", kPassword},
                                   r.entry));
  r.traced = {{r.processes[1].get(), client, r.entry}, {r.processes[0].get(), server, server_port}};
  return r;
}

Route Relay(std::uint16_t target) {
  Route r;
  r.entry = FreePort();
  r.processes.push_back(StartDebug({"relay", "-l", Local(r.entry), "-r", Local(target)}, r.entry));
  r.traced = {{r.processes[0].get(), "relay", r.entry}};
  return r;
}

Route Socks5(std::uint16_t) {
  Route r;
  r.entry = FreePort();
  r.socks = true;
  r.processes.push_back(StartDebug({"socks5", "-l", Local(r.entry), "-i", "127.0.0.1"}, r.entry));
  r.traced = {{r.processes[0].get(), "socks5", r.entry}};
  return r;
}

Route Tunnel(std::uint16_t target) {
  Route r;
  std::uint16_t server_port = FreePort();
  r.entry = FreePort();
  r.processes.push_back(StartDebug({"server", "-l", Local(server_port), "-p", kPassword}, server_port));
  r.processes.push_back(StartDebug({"tunnel", "-l", Local(r.entry), "-t", Local(target), "-s",
                                    Local(server_port), "-p", kPassword},
                                   r.entry));
  r.traced = {{r.processes[1].get(), "tunnel", r.entry}, {r.processes[0].get(), "server", server_port}};
  return r;
}

TEST(OperatorTrace, OneLinePerRelayedConnectionInEveryMode) {
  struct Case {
    std::string name;
    std::function<Route(std::uint16_t target)> start;
  };
  const std::vector<Case> cases = {
      {"client over server",
       [](std::uint16_t t) { return ServerAndClient("server", "client", t); }},
      {"ssclient over ssserver",
       [](std::uint16_t t) { return ServerAndClient("ssserver", "ssclient", t); }},
      {"relay", Relay},
      {"socks5", Socks5},
      {"tunnel", Tunnel},
  };
  TcpAnswerAtEnd target;
  const Transfer transfer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Route route = c.start(target.port());
    std::uint16_t from = 0;
    std::string answer;
    if (route.socks) {
      Socks5Peer peer(route.entry);
      ASSERT_TRUE(peer.Greet());
      ASSERT_EQ(peer.Request(1, "127.0.0.1", target.port()).at(1), 0);
      from = LocalPort(peer.fd());
      answer = Exchange(peer.fd(), transfer.request);
    } else {
      int fd = ConnectTCP(route.entry);
      ASSERT_GE(fd, 0);
      from = LocalPort(fd);
      answer = Exchange(fd, transfer.request);
      ::close(fd);
    }
    ASSERT_EQ(answer, transfer.answer);

    for (std::size_t i = 0; i < route.traced.size(); ++i) {
      const Traced& t = route.traced[i];
      // The entry knows the test's own port; a server further on sees the front's.
      const std::string client = i == 0 ? std::to_string(from) : "\\d+";
      const std::regex line(" conn mode=" + t.mode + " listen=127\\.0\\.0\\.1:" +
                            std::to_string(t.port) + " from=127\\.0\\.0\\.1:" + client +
                            " to=127\\.0\\.0\\.1:" + std::to_string(target.port()) +
                            " up=(\\d+) down=(\\d+) duration=\\d+\\.\\d{3}s end=(\\S+)\n");
      std::smatch m = WaitForLine(*t.process, line);
      ASSERT_FALSE(m.empty()) << t.mode << " traced no line for the connection:\n"
                              << t.process->Stderr();
      EXPECT_EQ(m[1], std::to_string(transfer.request.size())) << m[0];
      EXPECT_EQ(m[2], std::to_string(transfer.answer.size())) << m[0];
      EXPECT_EQ(m[3], "closed") << m[0];
      EXPECT_EQ(t.process->Stderr().find(kPassword), std::string::npos);
    }
  }
}

TEST(OperatorTrace, AFailedConnectionSaysWhy) {
  // A destination that refuses: the SOCKS5 server's line names it and the dial's error.
  std::uint16_t closed = FreePort();
  Route route = Socks5(0);
  Socks5Peer peer(route.entry);
  ASSERT_TRUE(peer.Greet());
  Bytes reply = peer.Request(1, "127.0.0.1", closed);
  ASSERT_GE(reply.size(), 2u);
  EXPECT_NE(reply[1], 0);
  std::smatch m = WaitForLine(
      *route.processes[0],
      std::regex(" conn mode=socks5 listen=\\S+ from=127\\.0\\.0\\.1:" +
                 std::to_string(LocalPort(peer.fd())) + " to=127\\.0\\.0\\.1:" +
                 std::to_string(closed) + " up=0 down=0 duration=\\S+ end=\"([^\"]*)\"\n"));
  ASSERT_FALSE(m.empty()) << route.processes[0]->Stderr();
  EXPECT_NE(m[1].str().find("refused"), std::string::npos) << m[0];
}

TEST(OperatorTrace, OneLinePerUDPExchange) {
  UdpEcho echo;
  std::uint16_t port = FreePort();
  auto relay = StartDebug(
      {"relay", "-l", Local(port), "-r", Local(echo.port()), "--udpDeadline", "1"}, port);
  ASSERT_TRUE(WaitForUDPPort(port));
  UdpSocket client;
  const Bytes ping = {'p', 'i', 'n', 'g', '!'};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.SendTo(port, ping));
    ASSERT_EQ(client.Receive(), ping);
  }
  // Both datagrams went through one exchange; it ends when nothing came for a second.
  std::smatch m = WaitForLine(
      *relay, std::regex(" udp mode=relay listen=127\\.0\\.0\\.1:" + std::to_string(port) +
                         " from=127\\.0\\.0\\.1:" + std::to_string(client.port()) +
                         " to=127\\.0\\.0\\.1:" + std::to_string(echo.port()) +
                         " up=10 down=10 duration=(\\d+\\.\\d{3})s end=idle\n"));
  ASSERT_FALSE(m.empty()) << relay->Stderr();
  EXPECT_GE(std::stod(m[1]), 1.0);
}

// ---------------------------------------------------------------------------------------------
// /metrics

// The samples of `port`'s /metrics as Prometheus's parser reads them, by their canonical text
// `name{label="value",...}`. Fails the test when the page is not served or does not parse.
std::map<std::string, long long> Metrics(std::uint16_t port) {
  auto response = HttpGet(port, "/metrics");
  if (!response) throw std::runtime_error("/metrics: no response");
  EXPECT_EQ(response->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *response;
  EXPECT_NE(response->find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  std::size_t body = response->find("\r\n\r\n");
  if (body == std::string::npos) throw std::runtime_error("/metrics: no body");
  const std::string file = testing::TempDir() + "metrics-" + std::to_string(::getpid()) + ".txt";
  std::ofstream(file) << response->substr(body + 4);
  Finished parsed = RunToEnd("/usr/bin/python3",
                             {VEXIL_SOURCE_DIR "/tests/e2e/support/prometheus_samples.py", file});
  std::remove(file.c_str());
  if (parsed.status != 0) {
    throw std::runtime_error("Prometheus's parser refused /metrics (is python3-prometheus-client "
                             "installed? scripts/install-deps test): " + parsed.err);
  }
  std::map<std::string, long long> samples;
  std::istringstream lines(parsed.out);
  for (std::string name; lines >> name;) lines >> samples[name];
  return samples;
}

TEST(OperatorMetrics, CountersMoveWithTheTraffic) {
  // The remote: the answering peer for TCP, an echo for UDP on the same port number.
  TcpAnswerAtEnd target;
  UdpRecorder echo(target.port());
  std::uint16_t port = FreePort(), debug_port = FreePort();
  // The remote by name: the relay looks it up at start.
  auto relay = StartDebug({"relay", "-l", Local(port), "-r",
                           "localhost:" + std::to_string(target.port()), "--udpDeadline", "2"},
                          port, debug_port);
  ASSERT_TRUE(WaitForTCPPort(debug_port));
  ASSERT_TRUE(WaitForUDPPort(port));
  const std::string labels = "listen=\"" + Local(port) + "\",mode=\"relay\"";
  auto at = [&](const std::map<std::string, long long>& samples, const std::string& name,
                const std::string& direction = "") {
    std::string key = name + "{" + (direction.empty() ? "" : "direction=\"" + direction + "\",") +
                      labels + "}";
    auto found = samples.find(key);
    if (found == samples.end()) throw std::runtime_error("no sample " + key);
    return found->second;
  };
  // Metrics once no connection is open (the start's probe has ended).
  auto settled = [&] {
    std::map<std::string, long long> samples;
    for (int i = 0; i < 100; ++i) {
      samples = Metrics(debug_port);
      if (at(samples, "vexil_connections_active") == 0) break;
      std::this_thread::sleep_for(50ms);
    }
    return samples;
  };
  const auto before = settled();
  EXPECT_EQ(at(before, "vexil_connections_active"), 0);
  EXPECT_GE(before.at("vexil_name_lookups_total{}"), 1);
  EXPECT_EQ(before.at("vexil_name_lookup_failures_total{}"), 0);
  EXPECT_EQ(at(before, "vexil_udp_exchanges_total"), 0);
  EXPECT_EQ(at(before, "vexil_datagrams_dropped_total"), 0);

  // One connection held open: accepted and active.
  const Transfer transfer;
  int fd = ConnectTCP(port);
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(200ms);
  auto open = Metrics(debug_port);
  EXPECT_EQ(at(open, "vexil_connections_accepted_total"),
            at(before, "vexil_connections_accepted_total") + 1);
  EXPECT_EQ(at(open, "vexil_connections_active"), 1);

  // Its transfer, then its end: the bytes each way exactly, nothing active, nothing failed.
  EXPECT_EQ(Exchange(fd, transfer.request), transfer.answer);
  ::close(fd);
  const auto after = settled();
  EXPECT_EQ(at(after, "vexil_connections_active"), 0);
  EXPECT_EQ(at(after, "vexil_relayed_bytes_total", "up"),
            at(before, "vexil_relayed_bytes_total", "up") + long(transfer.request.size()));
  EXPECT_EQ(at(after, "vexil_relayed_bytes_total", "down"),
            at(before, "vexil_relayed_bytes_total", "down") + long(transfer.answer.size()));
  EXPECT_EQ(at(after, "vexil_connections_failed_total"),
            at(before, "vexil_connections_failed_total"));

  // A UDP exchange: active while it lives, gone after its deadline.
  UdpSocket client;
  ASSERT_TRUE(client.SendTo(port, {'h', 'i'}));
  ASSERT_EQ(client.Receive().size(), 2u);
  auto live = Metrics(debug_port);
  EXPECT_EQ(at(live, "vexil_udp_exchanges_total"), 1);
  EXPECT_EQ(at(live, "vexil_udp_exchanges_active"), 1);
  std::this_thread::sleep_for(3s);
  auto ended = Metrics(debug_port);
  EXPECT_EQ(at(ended, "vexil_udp_exchanges_total"), 1);
  EXPECT_EQ(at(ended, "vexil_udp_exchanges_active"), 0);
}

// Many short connections are gathered on fewer loops, which /metrics shows; once they stop
// coming, every loop takes them again. The server must take them for under a fifth of a core
// in all, or they would not fit in fewer loops: the sanitizer builds, at about 400 µs a
// connection, do not run it (run-tests).
TEST(OperatorMetrics, ManyShortConnectionsGatherOnFewerLoopsAndSpreadAgainAfter) {
  const std::string cores = FirstCores(4);
  const long long loops = std::count(cores.begin(), cores.end(), ',') + 1;
  ASSERT_GE(loops, 2) << "this test needs two cores";
  std::uint16_t port = FreePort(), debug_port = FreePort();
  // The SOCKS5 server: a connection that ends before its greeting is read to its end and
  // closed, which costs the server little.
  Process socks("/usr/bin/taskset", {"-c", cores, VEXIL_BINARY, "--debug", "--listen",
                                     Local(debug_port), "socks5", "-l", Local(port), "-i",
                                     "127.0.0.1"});
  ASSERT_TRUE(socks.WaitForStderr(" listening on 127.0.0.1:" + std::to_string(port), 10s))
      << socks.Stderr();
  ASSERT_TRUE(WaitForTCPPort(debug_port));
  auto active = [&] { return Metrics(debug_port).at("vexil_active_loops{}"); };
  EXPECT_EQ(Metrics(debug_port).at("vexil_loops{}"), loops);
  EXPECT_EQ(active(), loops) << "connections that come seldom go to every loop";

  // 2500 connections a second (well above the 1000 that gather them), each closed at once.
  // The flood stops and is joined however the reading of /metrics ends (it may throw).
  struct Flood {
    std::atomic<bool> stop{false};
    std::thread thread;
    ~Flood() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } flood;
  flood.thread = std::thread([&stop = flood.stop, port] {
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      int fd = ConnectTCP(port);
      if (fd >= 0) ::close(fd);
      next += 400us;
      std::this_thread::sleep_until(next);
    }
  });
  long long fewest = loops;
  for (auto until = std::chrono::steady_clock::now() + 5s;
       fewest == loops && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
    fewest = std::min(fewest, active());
  }
  flood.stop = true;
  flood.thread.join();
  EXPECT_LT(fewest, loops) << "connections that come often are gathered";

  long long after = 0;
  for (auto until = std::chrono::steady_clock::now() + 5s;
       after != loops && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
    after = active();
  }
  EXPECT_EQ(after, loops) << "and spread again when they stop";
}

}  // namespace
}  // namespace e2e
