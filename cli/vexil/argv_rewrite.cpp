/*
 * Classifies the arguments against the declared flags, then walks both lists by the same index and
 * copies or rewrites each argument.
 */
#include "cli/vexil/argv_rewrite.h"

namespace cli {

std::vector<std::string> RewriteArgs(const FlagScope& root, const std::vector<std::string>& args) {
  std::vector<ArgToken> tokens = Classify(root, args);
  std::vector<std::string> out;
  out.reserve(args.size() + 2);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ArgToken& token = tokens[i];
    if (token.kind != ArgToken::kFlag) {
      out.push_back(args[i]);
      continue;
    }
    out.push_back(token.flag->Canonical());
    if (token.value_pos == std::string::npos) continue;
    std::string value = args[i].substr(token.value_pos);
    if (token.flag->takes_value) {
      // One argument becomes two here: "-l=:6060" leaves as "--listen" and ":6060".
      out.push_back(std::move(value));
    } else {
      out.back() += "=" + value;  // "--debug=false": the parser reads a switch's value this way
    }
  }
  return out;
}

}  // namespace cli
