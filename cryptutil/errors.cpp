#include "cryptutil/errors.h"

namespace cryptutil {
namespace {
constexpr const char* kTexts[] = {
    "crypt data is too short",
    "cipher: message authentication failed",
    "cipher: incorrect nonce length given to GCM",
    "crypto library failure",
    "secure random source failed",
    "parse URL: invalid control character in URL",
    "parse URL: missing protocol scheme",
    "parse URL: missing ']' in host",
    "parse URL: invalid port after host",
    "parse URL: invalid character in host name",
    "parse URL: missing host",
};
}  // namespace

const std::error_category& ErrcCategory() {
  // The crypto library's own errors, all but "crypt data is too short", whose text is fixed.
  static const platform::FixedTextCategory category("cryptutil", kTexts,
                                                    ~std::uint64_t{0} & ~std::uint64_t{1});
  return category;
}

}  // namespace cryptutil
