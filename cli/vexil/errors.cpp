/*
 * Gives the cli error codes their texts through one category object, created on first use.
 */
#include "cli/vexil/errors.h"

namespace cli {
namespace {
constexpr const char* kTexts[] = {
    "malformed HTTP request line",
};
}  // namespace

const std::error_category& ErrcCategory() {
  static const platform::FixedTextCategory category("cli", kTexts);
  return category;
}

}  // namespace cli
