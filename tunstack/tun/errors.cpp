/*
 * Supplies the texts of the tun errors; they stand in the order of Errc, so both lists must change
 * together.
 */
#include "tunstack/tun/errors.h"

namespace tun {
namespace {
constexpr const char* kTexts[] = {
    "received stop marker",
    "exit status %d",
    "signal: %d",
    "invalid IPv4 address",
    "interface name longer than 15 bytes",
};
}  // namespace

const tunstack::support::NumberedTextCategory& ErrcCategory() {
  static const tunstack::support::NumberedTextCategory category("tun", kTexts);
  return category;
}

}  // namespace tun
