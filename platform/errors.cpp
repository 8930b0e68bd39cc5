/*
 * Holds the message texts of Errc and hands out the one category object that make_error_code pairs
 * with each value.
 */
#include "platform/errors.h"

namespace platform {
namespace {
// In the order of Errc: value i + 1 reads kTexts[i], so kMissingPort (2) gives kTexts[1].
constexpr const char* kTexts[] = {
    "i/o timeout",
    "missing port in address",
    "too many colons in address",
    "missing ']' in address",
    "short write",
    "no suitable address found",
    "use of closed network connection",
    "read larger than the buffer",
    "host name holds a NUL byte",
    "too many name lookups under way",
    "invalid port",
    "too many UDP exchanges: datagram dropped",
    "too many name lookups under way for this client",
};
}  // namespace

const std::error_category& ErrcCategory() {
  // All of them are the platform's own errors.
  static const FixedTextCategory category("platform", kTexts, ~std::uint64_t{0});
  return category;
}

}  // namespace platform
