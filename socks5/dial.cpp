/*
 * Sets the library's dialer to the default one until start-up code replaces it.
 */
#include "socks5/dial.h"

namespace socks5 {

cryptutil::Dialer* Dial = &cryptutil::DefaultDial();

}  // namespace socks5
