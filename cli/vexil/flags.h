#pragma once
// Flag declarations shared by the commands: the kinds of flag the commands use, and the
// common integer flags with their fixed names, defaults and usage texts.
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

// Declares a flag "name, short" (short may be empty). The variable holds the default on entry
// and the parsed value afterwards. A "password" flag falls back on VEXIL_PASSWORD.
CLI::Option* AddString(CLI::App& command, const std::string& name, const std::string& short_name,
                       std::string& out, const std::string& usage);
CLI::Option* AddBool(CLI::App& command, const std::string& name, const std::string& short_name,
                     bool& out, const std::string& usage);
CLI::Option* AddInt(CLI::App& command, const std::string& name, int& out, int default_value,
                    const std::string& usage);
// Every occurrence of the flag adds one entry, in command-line order.
CLI::Option* AddStringList(CLI::App& command, const std::string& name,
                           const std::string& short_name, std::vector<std::string>& out,
                           const std::string& usage);

// The common integer flags, in whole seconds.
CLI::Option* AddTCPTimeout(CLI::App& command, int& out);      // 60
CLI::Option* AddTCPDeadline(CLI::App& command, int& out);     // 0
CLI::Option* AddUDPDeadline(CLI::App& command, int& out);     // 60
CLI::Option* AddUDPSessionTime(CLI::App& command, int& out);  // 60

// The ports of the addresses a command dials, checked before its mode starts (some are dialled
// only when a connection comes): a number from 1 to 65535, else "invalid port". Port 0 names
// no peer; only a listener takes it, as any free port. Listen addresses are checked where
// every mode resolves them, at start; a text without a port is left to the mode that reads it.
std::error_code CheckDialAddresses(std::initializer_list<const std::string*> addresses);

}  // namespace cli
