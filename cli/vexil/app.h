#pragma once
// The application record: name, version, usage line, the global flags and every command.
#include <memory>

#include "cli/vexil/shell.h"

namespace cli {

inline constexpr char kAppName[] = "Vexil";
inline constexpr char kAppVersion[] = "20180909";
inline constexpr char kAppUsage[] = "A Cross-Platform Proxy/VPN Software";

// The shell with the global flags and the commands, declared in the order of the help page.
std::unique_ptr<Shell> NewApp();

}  // namespace cli
