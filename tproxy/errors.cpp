/*
 * Gives the datagram errors one category, whose identity alone tells them from socket failures.
 */
#include "tproxy/errors.h"

namespace tproxy {
namespace {
// In the order of the Errc values.
constexpr const char* kTexts[] = {
    "no original destination",
    "original destination of another family",
    "original destination too short",
    "control data truncated",
};
}  // namespace

const std::error_category& ErrcCategory() {
  // Logged with the sender in front.
  static const platform::FixedTextCategory category("tproxy", kTexts, ~std::uint64_t{0});
  return category;
}

// Comparing addresses works because ErrcCategory returns one static object.
bool IsBadDatagram(const std::error_code& ec) { return &ec.category() == &ErrcCategory(); }

}  // namespace tproxy
