#pragma once
// What the shell knows about its flags when it looks at raw arguments: which names are long
// and short flags, which take a value, which hold a secret, and which words are commands.
// Both the argument rewriting and the password masking walk the arguments with it, so they
// agree with each other and with the parser about what every argument is.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

enum class Secret {
  kNone,
  kWhole,       // the whole value is a password
  kAfterSpace,  // "address password" entries: everything after the first space
};

struct FlagSpec {
  std::vector<std::string> long_names;
  std::vector<std::string> short_names;  // one character each
  bool takes_value = false;
  Secret secret = Secret::kNone;

  // "--long" when the flag has a long name, else "-s".
  std::string Canonical() const;
};

struct FlagScope {
  struct Command;
  std::vector<FlagSpec> flags;
  std::vector<Command> commands;

  const FlagSpec* FindLong(std::string_view name) const;
  const FlagSpec* FindShort(char name) const;
  const FlagScope* FindCommand(std::string_view name) const;
};

// A named struct rather than a pair: a pair of a type not yet complete may not be instantiated.
struct FlagScope::Command {
  std::string name;
  FlagScope scope;
};

// The flags and commands declared on `app`, its sub-commands included. A flag named
// "password" holds a secret; so does the address half of a "listenpassword" entry.
FlagScope ScopeOf(const CLI::App& app);

// What one argument is, as the parser will read it.
struct ArgToken {
  enum Kind {
    kOther,    // a word the walk does not recognise (a stray value, a number, "--" and after)
    kCommand,  // the command name
    kFlag,     // "-name", "--name", "-s", "--s", with or without "=value"
    kValue,    // the argument after a flag that takes a value
    kCluster,  // short flags written together, "-pSECRET": the last one may carry a value
  };
  Kind kind = kOther;
  const FlagSpec* flag = nullptr;             // kFlag, kValue; kCluster: the flag carrying a value
  std::size_t value_pos = std::string::npos;  // where an attached value starts in the argument
};

// Classifies `args` (the program name excluded). Flags before the command name are looked up
// in `root`, flags after it in the command's scope.
std::vector<ArgToken> Classify(const FlagScope& root, const std::vector<std::string>& args);

}  // namespace cli
