// The native server commands: `server` runs one, `servers` one per list entry.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/vexil/commands.h"
#include "cli/vexil/flags.h"
#include "cli/vexil/multi_instance.h"
#include "platform/runtime.h"
#include "vexil/errors.h"
#include "vexil/server.h"

namespace cli {

void DeclareServer(Shell& shell) {
  struct Flags {
    std::string listen;
    std::string password;
    int tcpTimeout = 0;
    int tcpDeadline = 0;
    int udpDeadline = 0;
  };
  auto f = std::make_shared<Flags>();
  auto action = [f](const CommandContext& context) -> std::error_code {
    if (AnyMissing({&f->listen, &f->password})) return context.ShowHelp();
    context.EnableDebugIfAsked();
    return platform::RunBlocking(
        vexil::RunServer(f->listen, f->password, f->tcpTimeout, f->tcpDeadline, f->udpDeadline));
  };
  CLI::App& cmd = shell.AddCommand("server", "Run as server mode", std::move(action));
  AddString(cmd, "listen", "l", f->listen, "Server listen address, like: 0.0.0.0:1080");
  AddString(cmd, "password", "p", f->password, "Server password");
  AddTCPTimeout(cmd, f->tcpTimeout);
  AddTCPDeadline(cmd, f->tcpDeadline);
  AddUDPDeadline(cmd, f->udpDeadline);
}

void DeclareServers(Shell& shell) {
  DeclareMultiInstance(shell, {
                                  .name = "servers",
                                  .usage = "Run as multiple servers mode",
                                  .list_flag = "listenpassword",
                                  .list_usage = "server and password, like '0.0.0.0:1080 password'",
                                  .invalid_entry = vexil::Errc::kInvalidListenPassword,
                                  .run = &vexil::RunServer,
                              });
}

}  // namespace cli
