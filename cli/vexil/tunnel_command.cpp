// The tunnel command: one local port forwarded to a fixed destination through a native server.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/vexil/commands.h"
#include "cli/vexil/flags.h"
#include "platform/runtime.h"
#include "vexil/forward/tunnel.h"

namespace cli {

void DeclareTunnel(Shell& shell) {
  struct Flags {
    std::string listen;
    std::string to;
    std::string server;
    std::string password;
    int tcpTimeout = 0;
    int tcpDeadline = 0;
    int udpDeadline = 0;
  };
  auto f = std::make_shared<Flags>();
  auto action = [f](const CommandContext& context) -> std::error_code {
    if (context.HelpForMissing({{"listen", f->listen.empty()},
                                {"to", f->to.empty()},
                                {"server", f->server.empty()},
                                {"password", f->password.empty()}}))
      return {};
    // The destination travels in the protocol's address block, whose port field would keep
    // only the low 16 bits of a larger number.
    if (auto ec = CheckDialAddresses({&f->to, &f->server})) return ec;
    context.EnableDebugIfAsked();
    return platform::RunBlocking(vexil::RunTunnel(f->listen, f->to, f->server, f->password,
                                                  f->tcpTimeout, f->tcpDeadline, f->udpDeadline));
  };
  CLI::App& cmd = shell.AddCommand("tunnel", "Run as tunnel mode", std::move(action));
  AddString(cmd, "listen", "l", f->listen, "Client listen address, like: 127.0.0.1:1080");
  AddString(cmd, "to", "t", f->to, "Tunnel to where, like: 8.8.8.8:53");
  AddString(cmd, "server", "s", f->server, "Server address, like: 1.2.3.4:1080");
  AddString(cmd, "password", "p", f->password, "Server password");
  AddTCPTimeout(cmd, f->tcpTimeout);
  AddTCPDeadline(cmd, f->tcpDeadline);
  AddUDPDeadline(cmd, f->udpDeadline);
}

}  // namespace cli
