/*
 * Gives the native protocol's error codes their texts and their category.
 */
#include "vexil/errors.h"

namespace vexil {
namespace {
// In the order of Errc, which starts at 1: kMissToken is 3, so its text stands third. A new code
// needs its text at the same place.
constexpr const char* kTexts[] = {
    "Expired request",
    "Data length error",
    "Miss Token",
    "Invalid listenpassword",
    "Invalid listenremote",
    "HTTP header too long",
    "Invalid Request",
    "Content too short for its fields",
    "Invalid time field: not a decimal integer",
    "Address names no destination",
    "invalid port",
    "Unknown address type",
    "Invalid IV length",
    "Can not find remote udp address.",
    "Link too long for a QR code: at most 1273 bytes at the highest error correction",
    "Must listen on 127.0.0.1",
};
}  // namespace

// One static object, because error categories compare by address.
const std::error_category& ErrcCategory() {
  static const platform::FixedTextCategory category("vexil", kTexts);
  return category;
}

}  // namespace vexil
