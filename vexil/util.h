#pragma once
// Process-wide settings of the native namespace, written only at start-up.
#include <memory>
#include <string>

#include "cryptutil/dial.h"
#include "platform/tcp_conn.h"

namespace vexil {

// Every outgoing connection of the native modes goes through this dialer.
extern cryptutil::Dialer* Dial;

// Applies the keep-alive (tcpTimeout) and deadline (tcpDeadline) settings of a connection;
// 0 leaves the matching setting alone.
std::error_code ApplyTCPSettings(platform::Conn& c, int tcpTimeout, int tcpDeadline);

// Connects to `address` through Dial and applies the settings to the new connection.
platform::Task<std::error_code> DialWithSettings(const std::string& address, int tcpTimeout,
                                                 int tcpDeadline,
                                                 std::unique_ptr<platform::TcpConn>& out);

}  // namespace vexil
