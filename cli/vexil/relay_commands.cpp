// The relay commands: one local port forwarded to one remote address (`relay`), or one relay
// per list entry (`relays`).
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/vexil/commands.h"
#include "cli/vexil/flags.h"
#include "cli/vexil/multi_instance.h"
#include "platform/runtime.h"
#include "vexil/errors.h"
#include "vexil/forward/relay.h"

namespace cli {
namespace {

// The relay of both commands: its remote is checked before it starts.
platform::Task<std::error_code> RunCheckedRelay(std::string listen, std::string remote,
                                                int tcpTimeout, int tcpDeadline,
                                                int udpDeadline) {
  // Both strings are taken by value, so the coroutine's frame owns them and the caller's copies
  // need not outlive the call. A remote that fails the check ends the task with that error before
  // RunRelay is reached.
  if (auto ec = CheckDialAddresses({&remote})) co_return ec;
  co_return co_await vexil::RunRelay(std::move(listen), std::move(remote), tcpTimeout,
                                     tcpDeadline, udpDeadline);
}

}  // namespace

// The parser fills the Flags after this function has returned, and the action reads them later
// still. The action's copy of the shared pointer keeps the bound fields alive until then.
void DeclareRelay(Shell& shell) {
  struct Flags {
    std::string listen;
    std::string remote;
    int tcpTimeout = 0;
    int tcpDeadline = 0;
    int udpDeadline = 0;
  };
  auto f = std::make_shared<Flags>();
  auto action = [f](const CommandContext& context) -> std::error_code {
    if (context.HelpForMissing({{"listen", f->listen.empty()}, {"remote", f->remote.empty()}})) return {};
    // Stands after the test for missing flags, so a run that only shows the help page starts no
    // endpoint.
    context.EnableDebugIfAsked();
    return platform::RunBlocking(
        RunCheckedRelay(f->listen, f->remote, f->tcpTimeout, f->tcpDeadline, f->udpDeadline));
  };
  CLI::App& cmd = shell.AddCommand("relay", "Run as relay mode", std::move(action));
  AddString(cmd, "listen", "l", f->listen, "Relay server address: 0.0.0.0:1080");
  AddString(cmd, "remote", "r", f->remote, "Server address, like: 1.2.3.4:1080");
  AddTCPTimeout(cmd, f->tcpTimeout);
  AddTCPDeadline(cmd, f->tcpDeadline);
  AddUDPDeadline(cmd, f->udpDeadline);
}

void DeclareRelays(Shell& shell) {
  DeclareMultiInstance(
      shell, {
                 .name = "relays",
                 .usage = "Run as multiple relays mode",
                 .list_flag = "listenremote",
                 .list_usage = "listen address and server address, like '0.0.0.0:1080 1.2.3.4:1080'",
                 .invalid_entry = vexil::Errc::kInvalidListenRemote,
                 .run = RunCheckedRelay,
             });
}

}  // namespace cli
