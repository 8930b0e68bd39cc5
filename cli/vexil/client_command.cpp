// The client commands: a local SOCKS5 proxy, or with --http an HTTP proxy, through a native
// (`client`), stream (`streamclient`) or Shadowsocks (`ssclient`) server.
#include <CLI/CLI.hpp>
#include <functional>
#include <memory>

#include "cli/vexil/commands.h"
#include "cli/vexil/flags.h"
#include "platform/runtime.h"
#include "vexil/cipher/ssclient.h"
#include "vexil/cipher/stream_client.h"
#include "vexil/native/client.h"

namespace cli {
namespace {

// A client mode's run function, as the commands call it.
using ClientRun = std::function<platform::Task<std::error_code>(
    std::string listen, std::string ip, std::string server, std::string password, int tcpTimeout,
    int tcpDeadline, int udpDeadline, int udpSessionTime)>;

struct ClientFlags {
  std::string listen;
  std::string ip;
  std::string server;
  std::string password;
  int tcpTimeout = 0;
  int tcpDeadline = 0;
  int udpDeadline = 0;
  int udpSessionTime = 0;
  bool http = false;
};

// Runs `socks5` or, with --http, `http`.
void DeclareClientCommand(Shell& shell, const std::string& name, const std::string& usage,
                          ClientRun socks5, ClientRun http) {
  // Shared because the flags are bound to these fields now while the action reads them later; the
  // pointer captured by the action keeps them alive after this function returns.
  auto f = std::make_shared<ClientFlags>();
  auto action = [f, socks5 = std::move(socks5),
                 http = std::move(http)](const CommandContext& context) -> std::error_code {
    // Each pair names a required flag and tells whether it is still empty. A true result ends the
    // command with no error code, before the address check and the debug start.
    if (context.HelpForMissing({{"listen", f->listen.empty()},
                                {"ip", f->ip.empty()},
                                {"server", f->server.empty()},
                                {"password", f->password.empty()}}))
      return {};
    // Comes before debugging is switched on, so an address that fails the check ends the command
    // with nothing started.
    if (auto ec = CheckDialAddresses({&f->server})) return ec;
    context.EnableDebugIfAsked();
    // Both functions have the ClientRun signature, so --http changes only which one is called,
    // with the same eight arguments.
    const ClientRun& run = f->http ? http : socks5;
    return platform::RunBlocking(run(f->listen, f->ip, f->server, f->password, f->tcpTimeout,
                                     f->tcpDeadline, f->udpDeadline, f->udpSessionTime));
  };
  // The action is handed over before the flags are declared. That works because it captured the
  // pointer and not the values, so it sees whatever parsing stores.
  CLI::App& cmd = shell.AddCommand(name, usage, std::move(action));
  AddString(cmd, "listen", "l", f->listen, "Client listen address, like: 127.0.0.1:1080");
  AddString(cmd, "ip", "i", f->ip, "Client IP address, like: 127.0.0.1");
  AddString(cmd, "server", "s", f->server, "Server address, like: 1.2.3.4:1080");
  AddString(cmd, "password", "p", f->password, "Server password");
  // The names and help texts of these four flags are set inside the helpers, not here.
  AddTCPTimeout(cmd, f->tcpTimeout);
  AddTCPDeadline(cmd, f->tcpDeadline);
  AddUDPDeadline(cmd, f->udpDeadline);
  AddUDPSessionTime(cmd, f->udpSessionTime);
  AddBool(cmd, "http", "", f->http, "If true, client start a http(s) proxy. default socks5");
}

}  // namespace

void DeclareClient(Shell& shell) {
  DeclareClientCommand(shell, "client", "Run as client mode", vexil::RunClient,
                       vexil::RunClientAsHTTP);
}

void DeclareStreamClient(Shell& shell) {
  DeclareClientCommand(shell, "streamclient", "Run as client mode", vexil::RunStreamClient,
                       vexil::RunStreamClientAsHTTP);
}

// No flag declared above chooses a method, so the usage text is where the user learns which one
// applies.
void DeclareSSClient(Shell& shell) {
  DeclareClientCommand(shell, "ssclient",
                       "Run as shadowsocks client mode, fixed method is aes-256-cfb",
                       vexil::RunSSClient, vexil::RunSSClientAsHTTP);
}

}  // namespace cli
