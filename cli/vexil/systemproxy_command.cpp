// `systemproxy` sets a system-wide proxy on desktop systems; Linux has none, so the command
// only checks its flags.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/vexil/commands.h"
#include "cli/vexil/flags.h"

namespace cli {

void DeclareSystemProxy(Shell& shell) {
  struct Flags {
    std::string url;
    bool remove = false;
  };
  auto f = std::make_shared<Flags>();
  auto action = [f](const CommandContext& context) -> std::error_code {
    if (f->url.empty() && !f->remove) return context.ShowHelp();
    return {};
  };
  CLI::App& cmd = shell.AddCommand(
      "systemproxy", "Set system proxy with pac url, or remove, only works on MacOS/Windows",
      std::move(action));
  AddString(cmd, "url", "u", f->url, "Pac address: like: http://127.0.0.1/pac");
  AddBool(cmd, "remove", "r", f->remove, "Remove pac url from system proxy");
}

}  // namespace cli
