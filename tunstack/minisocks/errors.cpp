/*
 * Holds the SOCKS client's error texts, in the order of Errc, and adds the host to the one message
 * that needs it.
 */
#include "tunstack/minisocks/errors.h"

namespace minisocks {
namespace {
constexpr const char* kTexts[] = {
    "Fail to pass anonymous authentication: (0x%02x, 0x%02x)",
    "Unsupported version 0x%02x",
    "Unknown address type 0x%02x",
    "Invalid UDP Request: only %d bytes data",
    "Invalid host",
    "Domain name too long: %d bytes",
};
}  // namespace

const tunstack::support::NumberedTextCategory& ErrcCategory() {
  static const tunstack::support::NumberedTextCategory category("minisocks", kTexts);
  return category;
}

// Only kInvalidHost uses the host; other codes, including system errors, give their own message.
std::string HostError::message() const {
  if (code == Errc::kInvalidHost) return "Invalid host " + host;
  return code.message();
}

}  // namespace minisocks
