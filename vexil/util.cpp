#include "vexil/util.h"

namespace vexil {

cryptutil::Dialer* Dial = &cryptutil::DefaultDial();

std::error_code ApplyTCPSettings(platform::Conn& c, int tcpTimeout, int tcpDeadline) {
  if (tcpTimeout != 0) {
    if (auto ec = c.SetKeepAlive(tcpTimeout)) return ec;
  }
  if (tcpDeadline != 0) {
    if (auto ec = c.SetDeadlineIn(tcpDeadline)) return ec;
  }
  return {};
}

}  // namespace vexil
