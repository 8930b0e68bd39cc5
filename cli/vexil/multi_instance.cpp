/*
 * Runs several instances of one mode inside a single command. DeclareMultiInstance registers the
 * flags and an action; once parsing has filled the flags, the action wraps the mode's run function
 * with the shared timeouts and blocks on RunInstances. That splits each entry with SplitEntry,
 * gathers one task per instance and lets platform::FirstOf pick the result.
 */
#include "cli/vexil/multi_instance.h"

#include <memory>

#include "cli/vexil/flags.h"
#include "platform/runtime.h"

namespace cli {
namespace {

using platform::Task;

// Wraps a plain error as a task, so a bad entry can stand in the same list as the running
// instances.
Task<std::error_code> Refused(std::error_code ec) { co_return ec; }

}  // namespace

std::vector<std::string> SplitEntry(std::string_view entry) {
  std::vector<std::string> pieces;
  for (;;) {
    std::size_t space = entry.find(' ');
    // When no space is left, the count is npos and the whole remainder becomes the last piece, so
    // even "" yields one piece.
    pieces.emplace_back(entry.substr(0, space));
    if (space == std::string_view::npos) return pieces;
    entry.remove_prefix(space + 1);
  }
}

// Entries and run are taken by value so that the coroutine frame owns them for as long as the
// instances run.
Task<std::error_code> RunInstances(std::vector<std::string> entries, std::error_code invalid_entry,
                                   InstanceRun run) {
  std::vector<Task<std::error_code>> instances;
  for (const auto& entry : entries) {
    std::vector<std::string> pieces = SplitEntry(entry);
    // An empty half is no address, no password and no remote: "a:1 " must not run a server
    // that anybody can use with an empty password.
    if (pieces.size() != 2 || pieces[0].empty() || pieces[1].empty()) {
      // A result like any instance's, and nothing after it starts.
      instances.push_back(Refused(invalid_entry));
      break;
    }
    instances.push_back(run(std::move(pieces[0]), std::move(pieces[1])));
  }
  co_return co_await platform::FirstOf(std::move(instances));
}

void DeclareMultiInstance(Shell& shell, MultiInstanceCommand command) {
  struct Flags {
    std::vector<std::string> entries;
    int tcpTimeout = 0;
    int tcpDeadline = 0;
    int udpDeadline = 0;
  };
  // Shared because the parser writes into these fields after this function has returned and the
  // action reads them later; the options hold bare references, so the action's copy keeps the
  // fields alive.
  auto flags = std::make_shared<Flags>();
  auto action = [flags, invalid = command.invalid_entry, list_flag = command.list_flag,
                 run = command.run](const CommandContext& context) -> std::error_code {
    if (context.HelpForMissing({{list_flag, flags->entries.empty()}})) return {};
    context.EnableDebugIfAsked();
    // The timeouts are read when an instance starts, after parsing; copied at declaration time
    // they would miss the command line.
    InstanceRun instance = [flags, run](std::string listen, std::string second) {
      return run(std::move(listen), std::move(second), flags->tcpTimeout, flags->tcpDeadline,
                 flags->udpDeadline);
    };
    return platform::RunBlocking(RunInstances(flags->entries, invalid, std::move(instance)));
  };
  CLI::App& cmd = shell.AddCommand(command.name, command.usage, std::move(action));
  AddStringList(cmd, command.list_flag, "l", flags->entries, command.list_usage);
  AddTCPTimeout(cmd, flags->tcpTimeout);
  AddTCPDeadline(cmd, flags->tcpDeadline);
  AddUDPDeadline(cmd, flags->udpDeadline);
}

}  // namespace cli
