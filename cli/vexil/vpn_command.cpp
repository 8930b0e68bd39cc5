// The `vpn` command: the machine's whole IPv4 traffic through a native server.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/vexil/commands.h"
#include "cli/vexil/flags.h"
#include "platform/runtime.h"
#include "vexil/vpn/vpn.h"

namespace cli {

void DeclareVPN(Shell& shell) {
  struct Flags {
    std::string listen;
    std::string server;
    std::string password;
    int tcpTimeout = 0;
    int tcpDeadline = 0;
    int udpDeadline = 0;
    int udpSessionTime = 0;
    std::string tunDevice = "tun0";
    std::string tunIP = "10.9.9.2";
    std::string tunGateway = "10.9.9.1";
    std::string tunMask = "255.255.255.0";
    // Left empty unless the flag is given, and passed on as it is.
    std::string defaultGateway;
  };
  auto f = std::make_shared<Flags>();
  auto action = [f](const CommandContext& context) -> std::error_code {
    // The tunnel flags are not tested here, since they start with usable values; only these three
    // have none.
    if (context.HelpForMissing({{"listen", f->listen.empty()},
                                {"server", f->server.empty()},
                                {"password", f->password.empty()}}))
      return {};
    if (auto ec = CheckDialAddresses({&f->server})) return ec;
    context.EnableDebugIfAsked();
    // Eight of these arguments are strings and four are ints, matched by position alone. Swapping
    // tunIP and tunGateway, for example, would compile and run with the two addresses exchanged.
    return platform::RunBlocking(vexil::RunVPN(
        f->listen, f->server, f->password, f->tcpTimeout, f->tcpDeadline, f->udpDeadline,
        f->udpSessionTime, f->tunDevice, f->tunIP, f->tunGateway, f->tunMask, f->defaultGateway));
  };
  CLI::App& cmd = shell.AddCommand("vpn", "Run as VPN mode", std::move(action));
  AddString(cmd, "listen", "l", f->listen,
            "Client listen address, must use 127.0.0.1, like: 127.0.0.1:1080");
  AddString(cmd, "server", "s", f->server, "Server address, must use IP, like: 1.2.3.4:1080");
  AddString(cmd, "password", "p", f->password, "Server password");
  AddTCPTimeout(cmd, f->tcpTimeout);
  AddTCPDeadline(cmd, f->tcpDeadline);
  AddUDPDeadline(cmd, f->udpDeadline);
  AddUDPSessionTime(cmd, f->udpSessionTime);
  // capture_default_str reads the field's present value for the help page, so the initialisers in
  // Flags must already be in place, and the help follows them when they change. defaultGateway
  // goes without it, having no default to show.
  AddString(cmd, "tunDevice", "", f->tunDevice, "tun name")->capture_default_str();
  AddString(cmd, "tunIP", "", f->tunIP, "tun IP")->capture_default_str();
  AddString(cmd, "tunGateway", "", f->tunGateway, "tun gateway")->capture_default_str();
  AddString(cmd, "tunMask", "", f->tunMask, "tun mask")->capture_default_str();
  AddString(cmd, "defaultGateway", "", f->defaultGateway,
            "Your default gateway, Only needed on windows that are not utf8 encoded.");
}

}  // namespace cli
