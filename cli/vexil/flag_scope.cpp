/*
 * Copies the flags and commands of a CLI::App into a plain FlagScope tree, then uses that tree to
 * tell what each argument is without parsing it. Classify feeds the arguments in order to one
 * Walker, whose state carries over from one argument to the next, and returns one token per
 * argument. The rewriting and the masking of arguments both rely on that matching index.
 */
#include "cli/vexil/flag_scope.h"

#include <CLI/CLI.hpp>

namespace cli {
namespace {

// Goes by the long name alone, so a new flag that holds a secret must have its name listed here to
// be masked.
Secret SecretOf(const std::vector<std::string>& long_names) {
  for (const auto& name : long_names) {
    if (name == "password") return Secret::kWhole;
    if (name == "listenpassword") return Secret::kAfterSpace;
  }
  return Secret::kNone;
}

// Walks the arguments with the state the parser keeps: the current scope and whether the next
// argument is owed to a flag as its value.
class Walker {
 public:
  explicit Walker(const FlagScope& root) : scope_(&root) {}

  ArgToken Next(const std::string& arg) {
    if (ended_) return {};
    // Comes before the dash checks, so an owed value is taken whatever it looks like: in "-p --"
    // the "--" is the password.
    if (owed_) {
      ArgToken token{ArgToken::kValue, owed_};
      owed_ = nullptr;
      return token;
    }
    if (arg == "--") {
      ended_ = true;
      return {};
    }
    if (arg.size() > 1 && arg[0] == '-') return Dashed(arg);
    // Only the first command name switches the scope; after it, flags are looked up in that
    // command and no longer in the root.
    if (!in_command_) {
      if (const FlagScope* command = scope_->FindCommand(arg)) {
        scope_ = command;
        in_command_ = true;
        return {ArgToken::kCommand};
      }
    }
    return {};
  }

 private:
  ArgToken Dashed(const std::string& arg) {
    bool two_dashes = arg.compare(0, 2, "--") == 0;
    std::size_t start = two_dashes ? 2 : 1;
    std::size_t eq = arg.find('=', start);
    std::string_view name(arg.data() + start, (eq == std::string::npos ? arg.size() : eq) - start);
    // Long names are tried first even after one dash, so "-listen" is one flag and not a cluster
    // starting with "l". A single letter then falls back to the short names.
    const FlagSpec* flag = scope_->FindLong(name);
    if (!flag && name.size() == 1) flag = scope_->FindShort(name[0]);
    if (flag) {
      ArgToken token{ArgToken::kFlag, flag};
      if (eq != std::string::npos) {
        token.value_pos = eq + 1;
      } else if (flag->takes_value) {
        owed_ = flag;
      }
      return token;
    }
    if (two_dashes) return {};
    return Cluster(arg);
  }

  // "-abc": flags without values in a row; the first one that takes a value takes the rest of
  // the argument, or the next argument when nothing is left.
  ArgToken Cluster(const std::string& arg) {
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const FlagSpec* flag = scope_->FindShort(arg[i]);
      // An unknown letter before any flag that takes a value leaves the whole argument
      // unclassified.
      if (!flag) return {};
      if (!flag->takes_value) continue;
      ArgToken token{ArgToken::kCluster, flag};
      if (i + 1 < arg.size()) {
        token.value_pos = i + 1;
      } else {
        owed_ = flag;
      }
      return token;
    }
    return {ArgToken::kCluster};
  }

  // Points into the caller's tree, as do the flags in the tokens, so the root must outlive both.
  const FlagScope* scope_;
  const FlagSpec* owed_ = nullptr;
  bool in_command_ = false;
  bool ended_ = false;
};

}  // namespace

std::string FlagSpec::Canonical() const {
  if (!long_names.empty()) return "--" + long_names.front();
  return "-" + short_names.front();
}

const FlagSpec* FlagScope::FindLong(std::string_view name) const {
  for (const auto& flag : flags) {
    for (const auto& n : flag.long_names) {
      if (n == name) return &flag;
    }
  }
  return nullptr;
}

const FlagSpec* FlagScope::FindShort(char name) const {
  for (const auto& flag : flags) {
    for (const auto& n : flag.short_names) {
      if (n.size() == 1 && n[0] == name) return &flag;
    }
  }
  return nullptr;
}

const FlagScope* FlagScope::FindCommand(std::string_view name) const {
  for (const auto& [command, scope] : commands) {
    if (command == name) return &scope;
  }
  return nullptr;
}

FlagScope ScopeOf(const CLI::App& app) {
  FlagScope scope;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_lnames().empty() && option->get_snames().empty()) continue;  // positional
    FlagSpec flag;
    flag.long_names = option->get_lnames();
    flag.short_names = option->get_snames();
    flag.takes_value = option->get_expected_min() > 0;
    flag.secret = SecretOf(flag.long_names);
    scope.flags.push_back(std::move(flag));
  }
  // The empty filter selects every declared subcommand; called without an argument, CLI11 returns
  // only those already parsed.
  for (const CLI::App* command : app.get_subcommands({})) {
    scope.commands.push_back({command->get_name(), ScopeOf(*command)});
  }
  return scope;
}

std::vector<ArgToken> Classify(const FlagScope& root, const std::vector<std::string>& args) {
  Walker walker(root);
  std::vector<ArgToken> tokens;
  tokens.reserve(args.size());
  for (const auto& arg : args) tokens.push_back(walker.Next(arg));
  return tokens;
}

}  // namespace cli
