// The server commands: one server per process (`server`, `streamserver`, `ssserver`), or one
// per list entry (`servers`, `streamservers`, `ssservers`).
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/vexil/commands.h"
#include "cli/vexil/flags.h"
#include "cli/vexil/multi_instance.h"
#include "platform/runtime.h"
#include "vexil/cipher/ssserver.h"
#include "vexil/cipher/stream_server.h"
#include "vexil/errors.h"
#include "vexil/native/server.h"

namespace cli {
namespace {

// A single-server command: listen and password required, the three time flags.
void DeclareServerCommand(Shell& shell, const std::string& name, const std::string& usage,
                          ModeRun run) {
  struct Flags {
    std::string listen;
    std::string password;
    int tcpTimeout = 0;
    int tcpDeadline = 0;
    int udpDeadline = 0;
  };
  // Shared between the parser's options, which write it, and the action, which reads it. A plain
  // local would be gone before the command line is parsed.
  auto f = std::make_shared<Flags>();
  // The mode function is moved into the closure, so one body serves every single-server command.
  // It has to accept listen, password and the three times in exactly this order; the three ints
  // would swap without a compile error.
  auto action = [f, run = std::move(run)](const CommandContext& context) -> std::error_code {
    // An empty string counts as missing, so `--listen ""` also ends in the help page. Returning no
    // error makes that a run with exit status 0.
    if (context.HelpForMissing({{"listen", f->listen.empty()}, {"password", f->password.empty()}}))
      return {};
    context.EnableDebugIfAsked();
    // Blocks until the server's task ends. Its error goes back to Shell::Main, which logs it as
    // fatal.
    return platform::RunBlocking(
        run(f->listen, f->password, f->tcpTimeout, f->tcpDeadline, f->udpDeadline));
  };
  CLI::App& cmd = shell.AddCommand(name, usage, std::move(action));
  AddString(cmd, "listen", "l", f->listen, "Server listen address, like: 0.0.0.0:1080");
  AddString(cmd, "password", "p", f->password, "Server password");
  AddTCPTimeout(cmd, f->tcpTimeout);
  AddTCPDeadline(cmd, f->tcpDeadline);
  AddUDPDeadline(cmd, f->udpDeadline);
}

// The list form of a server command. The strings are taken by value because they are moved into
// the description that DeclareMultiInstance receives. An entry is the listen address, then the
// password; one that does not fit is reported as kInvalidListenPassword.
void DeclareServersCommand(Shell& shell, std::string name, std::string usage,
                           std::string list_usage, ModeRun run) {
  DeclareMultiInstance(shell, {
                                  .name = std::move(name),
                                  .usage = std::move(usage),
                                  .list_flag = "listenpassword",
                                  .list_usage = std::move(list_usage),
                                  .invalid_entry = vexil::Errc::kInvalidListenPassword,
                                  .run = std::move(run),
                              });
}

}  // namespace

void DeclareServer(Shell& shell) {
  DeclareServerCommand(shell, "server", "Run as server mode", vexil::RunServer);
}

void DeclareServers(Shell& shell) {
  DeclareServersCommand(shell, "servers", "Run as multiple servers mode",
                        "server and password, like '0.0.0.0:1080 password'", vexil::RunServer);
}

// Shares its flags and its usage text with `server`; the command name and the mode function are
// what differ.
void DeclareStreamServer(Shell& shell) {
  DeclareServerCommand(shell, "streamserver", "Run as server mode", vexil::RunStreamServer);
}

void DeclareStreamServers(Shell& shell) {
  DeclareServersCommand(shell, "streamservers", "Run as multiple servers mode",
                        "server and password, like '0.0.0.0:1080 password'",
                        vexil::RunStreamServer);
}

// The cipher method is fixed, so there is no flag for it and the usage text has to name it.
void DeclareSSServer(Shell& shell) {
  DeclareServerCommand(shell, "ssserver",
                       "Run as shadowsocks server mode, fixed method is aes-256-cfb",
                       vexil::RunSSServer);
}

void DeclareSSServers(Shell& shell) {
  DeclareServersCommand(
      shell, "ssservers", "Run as shadowsocks multiple servers mode, fixed method is aes-256-cfb",
      "server address and password, like '0.0.0.0:1080 password'", vexil::RunSSServer);
}

}  // namespace cli
