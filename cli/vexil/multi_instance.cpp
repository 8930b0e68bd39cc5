#include "cli/vexil/multi_instance.h"

#include <memory>

#include "cli/vexil/flags.h"
#include "platform/runtime.h"

namespace cli {
namespace {

using platform::Task;
// Room for one result: the first is kept for the waiting command, later ones are dropped so
// that their tasks end instead of waiting for ever.
using Results = asio::experimental::concurrent_channel<void(std::error_code, std::error_code)>;

Task<void> Instance(InstanceRun run, std::string first, std::string second,
                    std::shared_ptr<Results> results) {
  std::error_code ec = co_await run(std::move(first), std::move(second));
  results->try_send(std::error_code{}, ec);
}

Task<void> Launch(asio::any_io_executor ex, std::vector<std::string> entries,
                  std::error_code invalid_entry, InstanceRun run,
                  std::shared_ptr<Results> results) {
  for (const auto& entry : entries) {
    std::vector<std::string> pieces = SplitEntry(entry);
    if (pieces.size() != 2) {
      results->try_send(std::error_code{}, invalid_entry);
      co_return;
    }
    platform::Spawn(asio::make_strand(ex),
                    Instance(run, std::move(pieces[0]), std::move(pieces[1]), results));
  }
}

}  // namespace

std::vector<std::string> SplitEntry(std::string_view entry) {
  std::vector<std::string> pieces;
  for (;;) {
    std::size_t space = entry.find(' ');
    pieces.emplace_back(entry.substr(0, space));
    if (space == std::string_view::npos) return pieces;
    entry.remove_prefix(space + 1);
  }
}

Task<std::error_code> RunInstances(std::vector<std::string> entries,
                                   std::error_code invalid_entry, InstanceRun run) {
  auto ex = co_await asio::this_coro::executor;
  auto results = std::make_shared<Results>(ex, 1);
  platform::Spawn(asio::make_strand(ex),
                  Launch(ex, std::move(entries), invalid_entry, std::move(run), results));
  auto [channel_ec, first] = co_await results->async_receive(platform::use_tuple);
  co_return channel_ec ? channel_ec : first;
}

void DeclareMultiInstance(Shell& shell, MultiInstanceCommand command) {
  struct Flags {
    std::vector<std::string> entries;
    int tcpTimeout = 0;
    int tcpDeadline = 0;
    int udpDeadline = 0;
  };
  auto flags = std::make_shared<Flags>();
  auto action = [flags, invalid = command.invalid_entry,
                 run = command.run](const CommandContext& context) -> std::error_code {
    if (flags->entries.empty()) return context.ShowHelp();
    context.EnableDebugIfAsked();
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
