#pragma once
// The command-line shell: the parser with its commands, the global flags, and the run of the
// chosen command's action.
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// Process-wide settings written by the global flags.
struct GlobalFlags {
  bool debug = false;
  std::string debugAddress = ":6060";
};

class Shell;

// A flag the command cannot run without, by its long name, and whether it was left out (absent
// or given as the empty string).
struct RequiredFlag {
  std::string name;
  bool missing = false;
};

// What a command's action may ask of the shell.
class CommandContext {
 public:
  CommandContext(const Shell& shell, const CLI::App& command) : shell_(shell), command_(command) {}

  // Prints the command's help page on standard output; returns success for the action to return.
  std::error_code ShowHelp() const;
  // When any required flag is missing: logs one line naming each ("server: missing required
  // flag --password (-p)"), shows the help page and returns true.
  bool HelpForMissing(std::initializer_list<RequiredFlag> flags) const;
  // Starts the debug endpoint when the global debug flag is set.
  void EnableDebugIfAsked() const;

 private:
  const Shell& shell_;
  const CLI::App& command_;
};

// An action runs its mode to the end and returns the mode's error (none for success).
using Action = std::function<std::error_code(const CommandContext&)>;

class Shell {
 public:
  Shell(const std::string& name, const std::string& version, const std::string& usage);
  ~Shell();

  CLI::App& App() { return *app_; }
  GlobalFlags& Globals() { return globals_; }
  const GlobalFlags& Globals() const { return globals_; }

  // Declares a command after those declared so far; its flags go on the returned sub-command.
  CLI::App& AddCommand(const std::string& name, const std::string& usage, Action action);

  // Parses the process arguments (args[0] is the program name), runs the chosen command and
  // returns the exit status. An action's error ends the process through the fatal log.
  int Main(const std::vector<std::string>& args);

  // The process arguments with every password masked, for the debug pages.
  const std::vector<std::string>& MaskedArgs() const { return masked_args_; }
  std::string HelpOf(const CLI::App& command) const;

 private:
  std::unique_ptr<CLI::App> app_;
  GlobalFlags globals_;
  std::vector<std::pair<const CLI::App*, Action>> actions_;
  std::vector<std::string> masked_args_;
};

}  // namespace cli
