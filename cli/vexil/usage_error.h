#pragma once
// The log line of a command line that the parser refused. Any argument may be a password, so
// the line names commands and flags only: an unknown command or flag by what was typed for its
// name, a stray word by the flag before it, a bad value by its flag; never a value itself.
#include <string>
#include <string_view>
#include <vector>

#include "cli/vexil/flag_scope.h"

namespace cli {

// Why the parser refused `args` (the program name excluded), as it read them with `root`.
// `parser_text` is the parser's own message, which may hold values: it is only searched for
// the declared flag it is about.
std::string UsageErrorText(const FlagScope& root, const std::vector<std::string>& args,
                           std::string_view parser_text);

}  // namespace cli
