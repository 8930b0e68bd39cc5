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
  static const platform::FixedTextCategory category("cryptutil", kTexts);
  return category;
}

}  // namespace cryptutil
