#pragma once
// Argument lists shown as "[a][b]" in test failure messages.
#include <string>
#include <vector>

namespace cli {

using Args = std::vector<std::string>;

inline std::string Join(const Args& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

}  // namespace cli
