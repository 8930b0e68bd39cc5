/*
 * Holds the message texts of the packet builders' error codes, kept in the order of Errc, whose
 * values start at 1.
 */
#include "tunstack/errors.h"

namespace tunstack {
namespace {
constexpr const char* kTexts[] = {
    "TCP segment of %d bytes does not fit an IPv4 datagram",
    "fragment offset %d beyond the largest of 8191",
    "UDP payload of %d bytes does not fit an IPv4 datagram",
};
}  // namespace

const support::NumberedTextCategory& ErrcCategory() {
  static const support::NumberedTextCategory category("tunstack", kTexts);
  return category;
}

}  // namespace tunstack
