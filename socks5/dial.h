#pragma once
// The dialer of the SOCKS5 library, written only at start-up.
#include "cryptutil/dial.h"

namespace socks5 {

// Every outgoing TCP and UDP connection of the library goes through this dialer.
extern cryptutil::Dialer* Dial;

}  // namespace socks5
