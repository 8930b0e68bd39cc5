// The SOCKS5 commands: a raw SOCKS5 server (`socks5`) and an HTTP proxy whose connections go
// out through a SOCKS5 proxy (`socks5tohttp`).
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/vexil/commands.h"
#include "cli/vexil/flags.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "vexil/forward/socks5_server.h"
#include "vexil/forward/socks5tohttp.h"

namespace cli {

// A raw SOCKS5 server. Only the listen address and the IP are required; the user name and password
// may both be left out.
void DeclareSocks5(Shell& shell) {
  struct Flags {
    std::string listen, ip, username, password;
    int tcpTimeout = 0, tcpDeadline = 0, udpDeadline = 0, udpSessionTime = 0;
  };
  auto f = std::make_shared<Flags>();
  auto action = [f](const CommandContext& context) -> std::error_code {
    if (context.HelpForMissing({{"listen", f->listen.empty()}, {"ip", f->ip.empty()}})) return {};
    // Authentication is asked for only with both; one alone looks like a closed proxy and is an
    // open one.
    if (f->username.empty() != f->password.empty()) {
      // A warning and not a refusal: the server still starts. With a user name but no password the
      // line says "--username was given without --password"; with both or neither nothing is
      // logged. It prints flag names only, so the password's text stays out of the log.
      platform::Log(std::string("warning: socks5 runs without authentication: ") +
                    (f->username.empty() ? "--password" : "--username") +
                    " was given without " + (f->username.empty() ? "--username" : "--password") +
                    ", and every client is let in");
    }
    context.EnableDebugIfAsked();
    // Four strings and then four ints go in by position, so a swapped pair would still compile.
    // Keep the order in step with RunSocks5Server.
    return platform::RunBlocking(vexil::RunSocks5Server(f->listen, f->ip, f->username, f->password,
                                                        f->tcpTimeout, f->tcpDeadline,
                                                        f->udpDeadline, f->udpSessionTime));
  };
  CLI::App& cmd = shell.AddCommand("socks5", "Run as raw socks5 server", std::move(action));
  AddString(cmd, "listen", "l", f->listen, "Client listen address, like: 127.0.0.1:1080");
  AddString(cmd, "ip", "i", f->ip, "Client IP address, like: 127.0.0.1");
  // The user name and password have no short names here, unlike the -p of the server commands, so
  // the missing-flag and usage lines can show only the long form.
  AddString(cmd, "username", "", f->username, "User name, optional");
  AddString(cmd, "password", "", f->password, "Password, optional");
  AddTCPTimeout(cmd, f->tcpTimeout);
  AddTCPDeadline(cmd, f->tcpDeadline);
  AddUDPDeadline(cmd, f->udpDeadline);
  AddUDPSessionTime(cmd, f->udpSessionTime);
}

// The HTTP side listens and the SOCKS5 side is dialled, so both addresses are required.
void DeclareSocks5ToHTTP(Shell& shell) {
  struct Flags {
    std::string listen, socks5;
    int timeout = 0, deadline = 0;
  };
  auto f = std::make_shared<Flags>();
  auto action = [f](const CommandContext& context) -> std::error_code {
    if (context.HelpForMissing({{"listen", f->listen.empty()}, {"socks5", f->socks5.empty()}}))
      return {};
    // Only the SOCKS5 address is checked, since it is the one being dialled. A refusal returns
    // before the debug endpoint or the proxy starts.
    if (auto ec = CheckDialAddresses({&f->socks5})) return ec;
    context.EnableDebugIfAsked();
    return platform::RunBlocking(
        vexil::RunSocks5ToHTTP(f->listen, f->socks5, f->timeout, f->deadline));
  };
  CLI::App& cmd =
      shell.AddCommand("socks5tohttp", "Convert socks5 to http proxy", std::move(action));
  AddString(cmd, "listen", "l", f->listen, "Client listen address: like: 127.0.0.1:8080");
  AddString(cmd, "socks5", "s", f->socks5, "Socks5 address");
  // Declared with AddInt and not the shared time helpers, because these flags have names of their
  // own. The defaults are spelled out here: 60 seconds for the keepalive timeout and 0 for the
  // deadline.
  AddInt(cmd, "timeout", f->timeout, 60, "connection tcp keepalive timeout (s)");
  AddInt(cmd, "deadline", f->deadline, 0, "connection deadline time (s)");
}

}  // namespace cli
