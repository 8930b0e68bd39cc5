/*
 * Copies the arguments and overwrites only the secret parts, which it finds by classifying each
 * argument, so the result keeps the length and order of the input.
 */
#include "cli/vexil/cmdline_mask.h"

namespace cli {
namespace {

std::string Masked(Secret secret, std::string_view value) {
  if (secret == Secret::kAfterSpace) {
    // The space itself is kept: ":1080 abc" becomes ":1080 ********".
    std::size_t space = value.find(' ');
    if (space != std::string_view::npos) {
      return std::string(value.substr(0, space + 1)).append(kMask);
    }
  }
  return std::string(kMask);
}

}  // namespace

std::vector<std::string> MaskPasswords(const FlagScope& root,
                                       const std::vector<std::string>& args) {
  std::vector<ArgToken> tokens = Classify(root, args);
  std::vector<std::string> out = args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ArgToken& token = tokens[i];
    if (!token.flag || token.flag->secret == Secret::kNone) continue;
    if (token.kind == ArgToken::kValue) {
      out[i] = Masked(token.flag->secret, args[i]);
    } else if (token.value_pos != std::string::npos) {
      std::string_view value = std::string_view(args[i]).substr(token.value_pos);
      // For "-px" value_pos is 2, so "-p" stays and only "x" is masked.
      out[i] = args[i].substr(0, token.value_pos) + Masked(token.flag->secret, value);
    }
  }
  return out;
}

}  // namespace cli
