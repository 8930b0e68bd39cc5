#pragma once
// Long flags are accepted with one or two dashes and short ones with one or two, as in
// "-listen x", "--listen=x", "-l x", "-l=x". The parser knows only "--long" and "-s", so the
// arguments are put in that form before parsing.
#include <string>
#include <vector>

#include "cli/vexil/flag_scope.h"

namespace cli {

// Rewrites `args` (the program name excluded) for the parser. Only arguments that name a flag
// declared in their scope change: such a flag is written by its canonical name, and a value
// attached with "=" becomes the next argument (so an empty value stays an empty value).
// Values, numbers such as "-5", unknown words and everything after "--" are left alone.
std::vector<std::string> RewriteArgs(const FlagScope& root, const std::vector<std::string>& args);

}  // namespace cli
