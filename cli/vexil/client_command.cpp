// `client`: the native client as a local SOCKS5 proxy, or with --http as an HTTP proxy.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/vexil/commands.h"
#include "cli/vexil/flags.h"
#include "platform/runtime.h"
#include "vexil/client.h"

namespace cli {
namespace {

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

platform::Task<std::error_code> RunClientMode(const ClientFlags& f) {
  if (f.http) {
    return vexil::RunClientAsHTTP(f.listen, f.ip, f.server, f.password, f.tcpTimeout,
                                  f.tcpDeadline, f.udpDeadline, f.udpSessionTime);
  }
  return vexil::RunClient(f.listen, f.ip, f.server, f.password, f.tcpTimeout, f.tcpDeadline,
                          f.udpDeadline, f.udpSessionTime);
}

}  // namespace

void DeclareClient(Shell& shell) {
  auto f = std::make_shared<ClientFlags>();
  auto action = [f](const CommandContext& context) -> std::error_code {
    if (AnyMissing({&f->listen, &f->ip, &f->server, &f->password})) return context.ShowHelp();
    context.EnableDebugIfAsked();
    return platform::RunBlocking(RunClientMode(*f));
  };
  CLI::App& cmd = shell.AddCommand("client", "Run as client mode", std::move(action));
  AddString(cmd, "listen", "l", f->listen, "Client listen address, like: 127.0.0.1:1080");
  AddString(cmd, "ip", "i", f->ip, "Client IP address, like: 127.0.0.1");
  AddString(cmd, "server", "s", f->server, "Server address, like: 1.2.3.4:1080");
  AddString(cmd, "password", "p", f->password, "Server password");
  AddTCPTimeout(cmd, f->tcpTimeout);
  AddTCPDeadline(cmd, f->tcpDeadline);
  AddUDPDeadline(cmd, f->udpDeadline);
  AddUDPSessionTime(cmd, f->udpSessionTime);
  AddBool(cmd, "http", "", f->http, "If true, client start a http(s) proxy. default socks5");
}

}  // namespace cli
