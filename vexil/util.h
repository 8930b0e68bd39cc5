#pragma once
// Process-wide settings of the native namespace, written only at start-up.
#include "cryptutil/dial.h"

namespace vexil {

// Every outgoing connection of the native modes goes through this dialer.
extern cryptutil::Dialer* Dial;

// Applies the keep-alive (tcpTimeout) and deadline (tcpDeadline) settings of a connection;
// 0 leaves the matching setting alone.
std::error_code ApplyTCPSettings(platform::Conn& c, int tcpTimeout, int tcpDeadline);

}  // namespace vexil
