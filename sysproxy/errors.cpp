/*
 * Supplies the error category behind Errc; the texts follow the order of its enumerators, which
 * start at 1.
 */
#include "sysproxy/errors.h"

namespace sysproxy {
namespace {
constexpr const char* kTexts[] = {
    "Can not find default gateway",
    "the kept copy of the resolver file is damaged",
};
}  // namespace

const std::error_category& ErrcCategory() {
  static const platform::FixedTextCategory category("sysproxy", kTexts);
  return category;
}

}  // namespace sysproxy
