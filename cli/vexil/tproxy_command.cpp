// The `tproxy` command: the transparent proxy through a native server.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/vexil/commands.h"
#include "cli/vexil/flags.h"
#include "platform/runtime.h"
#include "vexil/forward/tproxy.h"

namespace cli {

void DeclareTproxy(Shell& shell) {
  struct Flags {
    std::string listen;
    std::string server;
    std::string password;
    int tcpTimeout = 0;
    int tcpDeadline = 0;
    int udpDeadline = 0;
  };
  // Outlives this function through the action's copy of the pointer; the options write into it
  // during the parse.
  auto f = std::make_shared<Flags>();
  auto action = [f](const CommandContext& context) -> std::error_code {
    // All three are tested in one call, so a bare `tproxy` logs three lines and then one help
    // page.
    if (context.HelpForMissing({{"listen", f->listen.empty()},
                                {"server", f->server.empty()},
                                {"password", f->password.empty()}}))
      return {};
    // The listen address is left out, as it is not dialled. The order matters: a refused server
    // address returns before the debug endpoint or the proxy is started.
    if (auto ec = CheckDialAddresses({&f->server})) return ec;
    context.EnableDebugIfAsked();
    // Holds the action until the proxy's task ends and passes its error on to Shell::Main.
    return platform::RunBlocking(vexil::RunTproxy(f->listen, f->server, f->password, f->tcpTimeout,
                                                  f->tcpDeadline, f->udpDeadline));
  };
  CLI::App& cmd = shell.AddCommand(
      "tproxy", "Run as tproxy mode, transparent proxy, only works on Linux", std::move(action));
  AddString(cmd, "listen", "l", f->listen, "Client listen address, like: 127.0.0.1:1080");
  AddString(cmd, "server", "s", f->server, "Server address, like: 1.2.3.4:1080");
  AddString(cmd, "password", "p", f->password, "Server password");
  AddTCPTimeout(cmd, f->tcpTimeout);
  AddTCPDeadline(cmd, f->tcpDeadline);
  AddUDPDeadline(cmd, f->udpDeadline);
}

}  // namespace cli
