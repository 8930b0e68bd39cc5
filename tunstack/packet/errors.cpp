/*
 * Holds the message templates for the packet codec's error codes and the one category object that
 * serves them.
 */
#include "tunstack/packet/errors.h"

namespace packet {
namespace {
// The order follows Errc, whose values start at 1: the first text belongs to kIPTooShort, the last
// to kUDPLengthTooLarge. A new code needs its text at the matching place.
constexpr const char* kTexts[] = {
    "Invalid (too small) IP packet (%d < 20 bytes)",
    "Invalid (too small) IP length (%d < 20)",
    "Invalid (too small) IP header length (%d < 5)",
    "Invalid IP header length > IP length (%d > %d)",
    "Not all IP header bytes available",
    "IP option length exceeds remaining IP header size, option type %v length %v",
    "Invalid IP option length, option type %v: length byte missing or below 2",
    "payload too small for TCP: %d bytes",
    "Invalid TCP data offset %d < 5",
    "TCP data offset greater than packet length",
    "Invalid TCP option length %d < 2",
    "Invalid TCP option length %d exceeds remaining %d bytes",
    "payload too small for UDP: %d bytes",
    "incorrect buffer size: %d buffer given, %d needed",
    "option length is smaller than length of option data",
    "IP options too long: %d bytes > 40",
    "TCP options too long: %d bytes > 40",
    "IP length too large: %d bytes > 65535",
    "UDP length too large: %d bytes > 65535",
};
}  // namespace

const tunstack::support::NumberedTextCategory& ErrcCategory() {
  // Error codes compare categories by address, so there must be exactly one instance.
  static const tunstack::support::NumberedTextCategory category("packet", kTexts);
  return category;
}

}  // namespace packet
