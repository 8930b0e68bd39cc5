#include "cli/vexil/usage_error.h"

#include <cctype>
#include <functional>

namespace cli {
namespace {

// True when `test` holds for a flag of `scope` or of any of its commands.
bool AnyFlag(const FlagScope& scope, const std::function<bool(const FlagSpec&)>& test) {
  for (const auto& flag : scope.flags) {
    if (test(flag)) return true;
  }
  for (const auto& [name, command] : scope.commands) {
    if (AnyFlag(command, test)) return true;
  }
  return false;
}

bool HasName(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

// An unknown flag as it may be shown: its name up to "=". A one-dash word whose first letter
// is a short flag taking a value somewhere may be that flag with its value attached
// ("-pSECRET"): only "-p..." is shown, unless the whole name is a long flag of some command.
std::string UnknownFlagName(const FlagScope& root, std::string_view arg) {
  std::string_view name = arg.substr(0, arg.find('='));
  if (name.starts_with("--") || name.size() <= 2) return std::string(name);
  std::string_view bare = name.substr(1);
  if (AnyFlag(root, [&](const FlagSpec& f) { return HasName(f.long_names, bare); })) {
    return std::string(name);
  }
  std::string_view letter = bare.substr(0, 1);
  if (AnyFlag(root, [&](const FlagSpec& f) {
        return f.takes_value && HasName(f.short_names, letter);
      })) {
    return std::string(name.substr(0, 2)) + "...";
  }
  return std::string(name);
}

// Where `name` ("--tcpTimeout") first stands whole in `text`, or npos.
std::size_t FindName(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find(name); at != std::string_view::npos;
       at = text.find(name, at + 1)) {
    std::size_t end = at + name.size();
    if (end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]))) return at;
  }
  return std::string_view::npos;
}

// The declared flag that the parser's message names first: the flag whose value it refused.
struct NamedFlag {
  const FlagSpec* flag = nullptr;
  bool global = false;  // one of the flags before the command
};
NamedFlag FindNamedFlag(const FlagScope& root, const FlagScope* command,
                        std::string_view parser_text) {
  NamedFlag named;
  std::size_t first = std::string_view::npos;
  for (const FlagScope* scope : {&root, command}) {
    if (!scope) continue;
    for (const auto& flag : scope->flags) {
      std::size_t at = FindName(parser_text, flag.Canonical());
      if (at < first) first = at, named = {&flag, scope == &root};
    }
  }
  return named;
}

}  // namespace

std::string UsageErrorText(const FlagScope& root, const std::vector<std::string>& args,
                           std::string_view parser_text) {
  std::vector<ArgToken> tokens = Classify(root, args);
  std::string command;                // the command's name, once read
  const FlagScope* command_scope = nullptr;
  std::string after;                  // the last flag read, to place a stray word
  bool ended = false;                 // "--" was read: no flags after it
  auto in_command = [&](const std::string& text) {
    return command.empty() ? text : command + ": " + text;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ArgToken& token = tokens[i];
    const std::string& arg = args[i];
    switch (token.kind) {
      case ArgToken::kCommand:
        command = arg;
        command_scope = root.FindCommand(arg);
        after.clear();
        break;
      case ArgToken::kFlag:
      case ArgToken::kValue:
      case ArgToken::kCluster:
        // A cluster without a flag is switches only, all of them declared names.
        after = token.flag ? token.flag->Canonical() : arg;
        break;
      case ArgToken::kOther:
        if (!ended && arg == "--") {
          ended = true;
          after = arg;
          break;
        }
        if (!ended && arg.size() > 1 && arg[0] == '-') {
          return in_command("unknown flag " + UnknownFlagName(root, arg));
        }
        if (command.empty() && !ended) return "unknown command \"" + arg + "\"";
        return in_command(after.empty() ? "unexpected argument"
                                         : "unexpected argument after " + after);
    }
  }
  if (!tokens.empty()) {
    const ArgToken& last = tokens.back();
    bool owes_value = (last.kind == ArgToken::kFlag || last.kind == ArgToken::kCluster) &&
                      last.flag && last.flag->takes_value && last.value_pos == std::string::npos;
    if (owes_value) return in_command("no value for " + last.flag->Canonical());
  }
  NamedFlag named = FindNamedFlag(root, command_scope, parser_text);
  if (named.flag) {
    std::string text = "invalid value for " + named.flag->Canonical();
    return named.global ? text : in_command(text);
  }
  return in_command("invalid arguments");
}

}  // namespace cli
