/*
 * Holds the dialer pointer the native modes share and puts keep-alive and deadline settings on
 * connections, new or accepted.
 */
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

platform::Task<std::error_code> DialWithSettings(const std::string& address, int tcpTimeout,
                                                 int tcpDeadline,
                                                 std::unique_ptr<platform::TcpConn>& out) {
  std::unique_ptr<platform::TcpConn> c;
  if (auto ec = co_await Dial->DialTCP(address, c)) co_return ec;
  if (auto ec = ApplyTCPSettings(*c, tcpTimeout, tcpDeadline)) {
    // The connection is closed here and `out` stays untouched, so after an error the caller has
    // nothing to close.
    c->Close();
    co_return ec;
  }
  out = std::move(c);
  co_return std::error_code{};
}

}  // namespace vexil
