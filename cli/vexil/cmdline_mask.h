#pragma once
// The process arguments as the debug endpoint shows them: every password replaced by a mask.
#include <string>
#include <string_view>
#include <vector>

#include "cli/vexil/flag_scope.h"

namespace cli {

inline constexpr std::string_view kMask = "********";

// Returns `args` (the program name excluded) with the value of every flag that holds a secret
// masked, in whichever form it was written: "-p x", "--password x", "-password=x", "-px".
// For "address password" entries the address stays readable; an entry without a space is
// masked whole, since it may be a password alone.
std::vector<std::string> MaskPasswords(const FlagScope& root, const std::vector<std::string>& args);

}  // namespace cli
