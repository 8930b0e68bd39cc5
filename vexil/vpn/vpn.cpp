#include "vexil/vpn/vpn.h"

#include <csignal>
#include <iostream>

#include "platform/error_context.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "sysproxy/default_gateway.h"
#include "tunstack/engine.h"
#include "tunstack/tun/run_command.h"
#include "tunstack/tun/tun_device.h"
#include "vexil/errors.h"

namespace vexil {
namespace {

constexpr char kDNSServer[] = "8.8.8.8";

void Say(const char* line) { std::cout << line << std::endl; }

// Runs `ip route <verb> <destination> via <gateway>`; a failure carries the command's output.
platform::Task<std::error_code> Route(const char* verb, std::string destination, std::string gateway) {
  std::string output;
  std::vector<std::string> command{"ip", "route", verb, destination, "via", gateway};  // named: the g++ 12 rule
  std::error_code ec = co_await tun::RunCommandOutput(std::move(command), output);
  if (ec) co_return platform::WithText(output + ec.message(), ec);
  co_return std::error_code{};
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT, caught from now on: one that comes before anybody waits
// is kept for the first wait.
std::shared_ptr<asio::signal_set> CatchSignals(asio::any_io_executor executor) {
  auto signals = std::make_shared<asio::signal_set>(executor, SIGINT, SIGTERM, SIGHUP);
  signals->add(SIGQUIT);
  return signals;
}

// "Ctrl-C to quit" tells the user, or a script, that the VPN carries traffic: it comes once
// the client's front and the DNS tunnel listen, so that a name looked up right after it
// resolves instead of meeting a closed port. Then ends with no error at the first of the
// signals caught (one that came during the start is taken at once).
platform::Task<std::error_code> AnnounceThenUntilSignal(std::shared_ptr<asio::signal_set> signals,
                                                        std::shared_ptr<vexil::Client> client,
                                                        std::shared_ptr<vexil::Tunnel> tunnel) {
  // The listeners open on the loops within moments of being started; a failure to open ends
  // the VPN with it, which cancels this wait.
  while (!client->Server->Listening() || !tunnel->Listening()) {
    co_await platform::Sleep(std::chrono::milliseconds(1));
    // named: the g++ 12 rule (used as a temporary, g++ 12 compiled it to an illegal instruction)
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return std::error_code{};
  }
  Say("Ctrl-C to quit");
  co_await signals->async_wait(platform::use_tuple);
  co_return std::error_code{};
}

platform::Task<std::error_code> RunEngine(std::shared_ptr<tunstack::TunStack> tun) {
  co_await tun->Run();
  // The device ended: the routes lead nowhere now, so the VPN ends too.
  co_return platform::WithText("vpn: the TUN device stopped", std::make_error_code(std::errc::io_error));
}

}  // namespace

platform::Task<std::error_code> VPN::NewVPN(std::string listen, std::string server, std::string password,
                                            int tcpTimeout, int tcpDeadline, int udpDeadline, int udpSessionTime,
                                            std::string tunDevice, std::string tunIP, std::string tunGateway,
                                            std::string tunMask, std::string defaultGateway,
                                            std::shared_ptr<VPN>& out) {
  platform::HostPort local, far;
  if (auto ec = platform::SplitHostPort(listen, local)) co_return ec;
  if (local.host != "127.0.0.1") co_return Errc::kMustListenOnLoopback;
  if (auto ec = platform::SplitHostPort(server, far)) co_return ec;

  auto vpn = std::make_shared<VPN>();
  vpn->ServerIP = far.host;
  vpn->TunGateway = tunGateway;
  vpn->DefaultGateway = std::move(defaultGateway);
  if (auto ec = co_await vexil::Client::NewClient(listen, "127.0.0.1", server, password, tcpTimeout, tcpDeadline,
                                           udpDeadline, udpSessionTime, vpn->Client)) {
    co_return ec;
  }
  if (auto ec = co_await vexil::Tunnel::NewTunnel("127.0.0.1:53", std::string(kDNSServer) + ":53", server, password,
                                           tcpTimeout, tcpDeadline, udpDeadline, vpn->Tunnel)) {
    co_return ec;
  }
  std::unique_ptr<tun::tunDev> dev;
  std::vector<std::string> dnsServers{kDNSServer};
  if (auto ec = co_await tun::OpenTunDevice(platform::NewStrand(), tunDevice, tunIP, tunGateway, tunMask,
                                            dnsServers, dev)) {
    co_return ec;
  }
  tunstack::EngineSettings settings;
  settings.localSocksAddr = listen;
  settings.dnsServers = {kDNSServer};
  vpn->Tun = tunstack::MakeEngine(std::move(dev), settings);
  out = std::move(vpn);
  co_return std::error_code{};
}

platform::Task<std::error_code> VPN::ListenAndServe() {
  // Before the system is changed: a signal while it is, or right after "Ctrl-C to quit", ends
  // the VPN through its shutdown like any other, instead of killing the process with the
  // routes and the resolver file left as they were set.
  auto signals = CatchSignals(co_await asio::this_coro::executor);
  if (auto ec = Resolver.Keep()) co_return platform::WithContext(ec, "keep the resolver file");
  if (auto ec = sysproxy::SetDNSServer("127.0.0.1")) {
    Resolver.Restore();
    co_return ec;
  }
  if (auto ec = co_await AddRoutes()) {
    if (auto restored = Resolver.Restore()) platform::Log(restored);
    co_return ec;
  }

  std::vector<platform::Task<std::error_code>> tasks;
  tasks.push_back(Client->ListenAndServe());
  tasks.push_back(Tunnel->ListenAndServe());
  tasks.push_back(AnnounceThenUntilSignal(std::move(signals), Client, Tunnel));
  asio::co_spawn(Tun->get_executor(), RunEngine(Tun), [](std::exception_ptr, std::error_code ec) {
    platform::Log(ec);
    ::raise(SIGTERM);  // the signal watcher ends the VPN as it would for the user
  });
  std::error_code first = co_await platform::FirstOf(std::move(tasks));
  co_await Shutdown();
  co_return first;
}

platform::Task<std::error_code> VPN::Shutdown() {
  Say("Quitting...");
  if (auto ec = Resolver.Restore()) platform::Log(ec);
  if (auto ec = co_await DeleteRoutes()) platform::Log(ec);
  if (Client) {
    if (auto ec = Client->Shutdown()) platform::Log(ec);
  }
  if (Tunnel) {
    if (auto ec = Tunnel->Shutdown()) platform::Log(ec);
  }
  co_return std::error_code{};
}

platform::Task<std::error_code> VPN::Routes(const char* verb, int& done) {
  done = 0;
  if (auto ec = co_await Route(verb, "0.0.0.0/1", TunGateway)) co_return ec;
  ++done;
  if (auto ec = co_await Route(verb, "128.0.0.0/1", TunGateway)) co_return ec;
  ++done;
  std::string gateway;
  if (auto ec = co_await sysproxy::GetDefaultGateway(gateway)) co_return ec;
  // "replace" in place of "add": a VPN that was killed leaves this route behind (the half
  // routes went with its device), and "add" would then fail.
  const char* serverVerb = std::string_view(verb) == "add" ? "replace" : verb;
  if (auto ec = co_await Route(serverVerb, ServerIP, gateway)) co_return ec;
  ++done;
  co_return std::error_code{};
}

platform::Task<std::error_code> VPN::AddRoutes() {
  int added = 0;
  std::error_code ec = co_await Routes("add", added);
  if (ec) co_await UndoRoutes(added);
  co_return ec;
}

platform::Task<std::error_code> VPN::UndoRoutes(int added) {
  // The half routes were added first; the server's route is the last step, so it is never
  // left behind by a failure.
  const char* halves[] = {"0.0.0.0/1", "128.0.0.0/1"};
  for (int i = 0; i < added && i < 2; ++i) {
    if (auto ec = co_await Route("del", halves[i], TunGateway)) platform::Log(ec);
  }
  co_return std::error_code{};
}

platform::Task<std::error_code> VPN::DeleteRoutes() {
  int deleted = 0;
  co_return co_await Routes("del", deleted);
}

platform::Task<std::error_code> RunVPN(std::string listen, std::string server, std::string password,
                                       int tcpTimeout, int tcpDeadline, int udpDeadline, int udpSessionTime,
                                       std::string tunDevice, std::string tunIP, std::string tunGateway,
                                       std::string tunMask, std::string defaultGateway) {
  std::shared_ptr<VPN> vpn;
  if (auto ec = co_await VPN::NewVPN(std::move(listen), std::move(server), std::move(password), tcpTimeout,
                                     tcpDeadline, udpDeadline, udpSessionTime, std::move(tunDevice),
                                     std::move(tunIP), std::move(tunGateway), std::move(tunMask),
                                     std::move(defaultGateway), vpn)) {
    co_return ec;
  }
  co_return co_await vpn->ListenAndServe();
}

}  // namespace vexil
