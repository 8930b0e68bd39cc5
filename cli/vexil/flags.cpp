/*
 * Binds command-line flags to variables the caller owns: each helper hands CLI11 a reference, so
 * the variable must outlive parsing. The string, bool and list helpers form the option's names
 * with Names, while the timeout helpers all go through AddInt, which takes a long name only.
 * CheckDialAddresses stands apart: it runs on values already parsed and judges only the port text,
 * without resolving a host.
 */
#include "cli/vexil/flags.h"

#include <CLI/CLI.hpp>

#include "cli/vexil/secret_env.h"
#include "platform/errors.h"
#include "platform/hostport.h"

namespace cli {
namespace {

// "listen" with "l" gives "-l,--listen"; with an empty short name it gives "--listen". CLI11
// splits the list at the comma.
std::string Names(const std::string& name, const std::string& short_name) {
  return short_name.empty() ? "--" + name : "-" + short_name + ",--" + name;
}

}  // namespace

CLI::Option* AddString(CLI::App& command, const std::string& name, const std::string& short_name,
                       std::string& out, const std::string& usage) {
  CLI::Option* option = command.add_option(Names(name, short_name), out, usage);
  // CLI11 reads the variable only when the flag is absent, so a password on the command line wins.
  if (name == "password") option->envname(kPasswordEnv);
  return option;
}

CLI::Option* AddBool(CLI::App& command, const std::string& name, const std::string& short_name,
                     bool& out, const std::string& usage) {
  return command.add_flag(Names(name, short_name), out, usage);
}

CLI::Option* AddInt(CLI::App& command, const std::string& name, int& out, int default_value,
                    const std::string& usage) {
  // Assigned before the option is declared, because capture_default_str reads the variable at that
  // moment; set later, the help and man page would show another default.
  out = default_value;
  return command.add_option("--" + name, out, usage)->capture_default_str();
}

CLI::Option* AddStringList(CLI::App& command, const std::string& name,
                           const std::string& short_name, std::vector<std::string>& out,
                           const std::string& usage) {
  // One value per occurrence: "-l a b" is an error, not two entries.
  return command.add_option(Names(name, short_name), out, usage)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
}

CLI::Option* AddTCPTimeout(CLI::App& command, int& out) {
  return AddInt(command, "tcpTimeout", out, 60, "connection tcp keepalive timeout (s)");
}

CLI::Option* AddTCPDeadline(CLI::App& command, int& out) {
  return AddInt(command, "tcpDeadline", out, 0, "connection deadline time (s)");
}

CLI::Option* AddUDPDeadline(CLI::App& command, int& out) {
  return AddInt(command, "udpDeadline", out, 60, "connection deadline time (s)");
}

CLI::Option* AddUDPSessionTime(CLI::App& command, int& out) {
  return AddInt(command, "udpSessionTime", out, 60,
                "udp session time (s), in most cases need this");
}

std::error_code CheckDialAddresses(std::initializer_list<const std::string*> addresses) {
  for (const std::string* address : addresses) {
    platform::HostPort hp;
    if (platform::SplitHostPort(*address, hp)) continue;
    unsigned short port = 0;
    if (auto ec = platform::ParsePort(hp.port, port)) return ec;
    // Zero is tested apart from the parse error: "host:0" is refused here even when ParsePort
    // accepts the number.
    if (port == 0) return platform::Errc::kInvalidPort;
  }
  return {};
}

}  // namespace cli
