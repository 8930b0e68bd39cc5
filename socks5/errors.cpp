/*
 * Gives each error value its text.
 */
#include "socks5/errors.h"

namespace socks5 {
namespace {
// Kept in the order of Errc, which starts at 1: kVersion is the first text, kHostTooLong the
// eleventh.
constexpr const char* kTexts[] = {
    "Invalid Version",
    "Bad Request",
    "Bad Reply",
    "Invalid Version of Username Password Auth",
    "Invalid Username or Password for Auth",
    "Unsupport Command",
    "Unsupport method",
    "Host unreachable",
    "No acceptable method",
    "no host in address",
    "host name longer than 255 bytes",
};
}  // namespace

const std::error_category& ErrcCategory() {
  // One instance only: error codes compare their categories by address.
  static const platform::FixedTextCategory category("socks5", kTexts);
  return category;
}

}  // namespace socks5
