// `qr` prints a server's link as a QR code on the terminal; it serves nothing.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/vexil/commands.h"
#include "cli/vexil/flags.h"
#include "vexil/qr.h"

namespace cli {

void DeclareQR(Shell& shell) {
  struct Flags {
    std::string server, password;
    bool stream = false;
  };
  auto f = std::make_shared<Flags>();
  auto action = [f](const CommandContext& context) -> std::error_code {
    if (context.HelpForMissing({{"server", f->server.empty()}, {"password", f->password.empty()}}))
      return {};
    // A link is for dialling: a port the client could not dial is refused here.
    if (auto ec = CheckDialAddresses({&f->server})) return ec;
    // A link too long for any QR code ends with its message and a failure status.
    return vexil::QR(f->stream, f->server, f->password);
  };
  CLI::App& cmd = shell.AddCommand("qr", "Print vexil server QR code", std::move(action));
  AddString(cmd, "server", "s", f->server, "Server address, like: 1.2.3.4:1080");
  AddString(cmd, "password", "p", f->password, "Server password");
  AddBool(cmd, "stream", "", f->stream, "Vexil stream or not");
}

}  // namespace cli
