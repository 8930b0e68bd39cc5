#pragma once
// The multi-instance runner: one mode instance per list entry ("address password" or
// "address remote") in one process, which ends with the first instance that returns.
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/vexil/shell.h"
#include "platform/asio.h"

namespace cli {

// Splits a list entry at every single space: "a b" gives two pieces, "a  b" and "a b " three
// (with an empty one), "" one.
std::vector<std::string> SplitEntry(std::string_view entry);

// Runs one instance with the two pieces of its entry.
using InstanceRun = std::function<platform::Task<std::error_code>(std::string, std::string)>;

// Starts one instance per entry, in order, and returns the first result of any of them; the
// other instances are then stopped. An entry that does not split into exactly two non-empty
// pieces is a result too, `invalid_entry`, and no later entry is started.
platform::Task<std::error_code> RunInstances(std::vector<std::string> entries,
                                             std::error_code invalid_entry, InstanceRun run);

// A mode's run function as the multi-instance commands call it.
using ModeRun = std::function<platform::Task<std::error_code>(
    std::string listen, std::string second, int tcpTimeout, int tcpDeadline, int udpDeadline)>;

struct MultiInstanceCommand {
  std::string name;
  std::string usage;
  std::string list_flag;  // "listenpassword" or "listenremote"; its short name is "l"
  std::string list_usage;
  std::error_code invalid_entry;  // "Invalid listenpassword" or "Invalid listenremote"
  ModeRun run;
};

// Declares the command: its list flag, then tcpTimeout, tcpDeadline and udpDeadline shared by
// every instance. With no entries it shows its help; with the global debug flag it starts
// the debug endpoint once for all instances.
void DeclareMultiInstance(Shell& shell, MultiInstanceCommand command);

}  // namespace cli
