#pragma once
// The errors of the TUN device: the stop marker seen by a read, and a configuration command
// that failed.
#include "tunstack/support/numbered_error.h"

namespace tun {

enum class Errc {
  kStopMarker = 1,  // a read met the stop marker that Close sends
  kExitStatus,      // a command ended with a non-zero status
  kSignal,          // a command was ended by a signal
  kBadAddress,      // an address that is not a dotted IPv4 address
  kBadName,         // an interface name that does not fit the kernel's 15 bytes
};
const tunstack::support::NumberedTextCategory& ErrcCategory();

}  // namespace tun

VEXIL_NUMBERED_ERROR_ENUM(tun, Errc)
