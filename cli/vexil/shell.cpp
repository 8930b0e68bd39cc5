/*
 * Turns the process arguments into one run of one command. Commands are registered first, each as
 * a parser sub-command paired with its action; Main then rewrites and parses the arguments, finds
 * the action of the chosen sub-command and calls it with a CommandContext. Through that context
 * the action reaches back to the shell for help pages, the global flags and the masked arguments.
 * Commands must be declared before Main, which takes its view of the known flags once, at its
 * start.
 */
#include "cli/vexil/shell.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>

#include "cli/vexil/argv_rewrite.h"
#include "cli/vexil/cmdline_mask.h"
#include "cli/vexil/debug_endpoint.h"
#include "cli/vexil/flag_scope.h"
#include "cli/vexil/secret_env.h"
#include "cli/vexil/usage_error.h"
#include "platform/log.h"
#include "platform/start_line.h"

namespace cli {

std::error_code CommandContext::ShowHelp() const {
  std::cout << shell_.HelpOf(command_) << std::flush;
  return {};
}

// Goes through the whole list before showing help, so one run names all the missing flags. For a
// flag with a short name and an environment variable the line reads "server: missing required flag
// --password (-p), or VEXIL_PASSWORD in the environment".
bool CommandContext::HelpForMissing(std::initializer_list<RequiredFlag> flags) const {
  bool any = false;
  for (const RequiredFlag& flag : flags) {
    if (!flag.missing) continue;
    any = true;
    std::string line = command_.get_name() + ": missing required flag --" + flag.name;
    const CLI::Option* option = command_.get_option_no_throw("--" + flag.name);
    if (option && !option->get_snames().empty()) line += " (-" + option->get_snames().front() + ")";
    if (option && !option->get_envname().empty()) {
      line += ", or " + option->get_envname() + " in the environment";
    }
    platform::Log(line);
  }
  if (any) ShowHelp();
  return any;
}

void CommandContext::EnableDebugIfAsked() const {
  const GlobalFlags& globals = shell_.Globals();
  if (globals.debug) enableDebug(globals.debugAddress, shell_.MaskedArgs());
}

Shell::Shell(const std::string& name, const std::string& version, const std::string& usage)
    : app_(std::make_unique<CLI::App>(usage, name)) {
  app_->set_version_flag("-v,--version", version);
  // Zero commands are allowed so that Main can answer a bare call with the help page; more than
  // one is refused.
  app_->require_subcommand(0, 1);
}

Shell::~Shell() = default;

CLI::App& Shell::AddCommand(const std::string& name, const std::string& usage, Action action) {
  CLI::App* command = app_->add_subcommand(name, usage);
  // The sub-command's address is the key by which Main finds the action again.
  actions_.emplace_back(command, std::move(action));
  return *command;
}

std::string Shell::HelpOf(const CLI::App& command) const { return command.help(app_->get_name()); }

int Shell::Main(const std::vector<std::string>& args) {
  FlagScope scope = ScopeOf(*app_);
  // Drops the program name. An empty argument list has none, and stepping past its begin would be
  // undefined.
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  std::vector<std::string> parser_args = RewriteArgs(scope, rest);
  std::reverse(parser_args.begin(), parser_args.end());  // the parser takes them last first
  try {
    app_->parse(parser_args);
    // Has to follow the parse, which reads the variable for an absent --password; wiped earlier,
    // the flag would stay empty.
    ForgetPasswordEnv();
  } catch (const CLI::ParseError& e) {
    // Help and version pages are the parser's successes; every other parse error is a usage
    // error: one log line and status 1, as for a fatal error. The parser's own text may repeat
    // a value, a password among them: the line says only which command or flag was wrong.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app_->exit(e);
    platform::Log(UsageErrorText(scope, rest, e.what()));
    return 1;
  }

  std::vector<CLI::App*> chosen = app_->get_subcommands();
  if (chosen.empty()) {
    std::cout << app_->help() << std::flush;
    return 0;
  }
  // Set before the action runs, because EnableDebugIfAsked passes these arguments to the debug
  // endpoint.
  masked_args_ = MaskPasswords(scope, rest);
  if (!args.empty()) masked_args_.insert(masked_args_.begin(), args.front());

  for (auto& [command, action] : actions_) {
    if (command != chosen.front()) continue;
    platform::SetCommandName(command->get_name());
    std::error_code ec = action(CommandContext(*this, *command));
    // Fatal ends the process, so the status 0 below stands for success.
    if (ec) platform::Fatal(ec.message());
    return 0;
  }
  return 0;
}

}  // namespace cli
