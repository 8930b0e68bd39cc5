#pragma once
// The line each listener writes once its sockets are open, so that a healthy process and a hung
// one do not look the same: "server listening on 127.0.0.1:9999, TCP and UDP".
#include <optional>
#include <string>

#include "platform/asio.h"

namespace platform {

// The command the process runs, named in start-up lines and the metrics' and trace lines'
// `mode`; written once by the shell, before any mode starts.
void SetCommandName(std::string name);
const std::string& CommandName();

// The start-up line for the sockets that opened (one of them or both). TCP and UDP on one
// address are named once; on two ports (the system chose each) both are named.
std::string ListeningLine(const std::optional<tcp::endpoint>& tcpAddress,
                          const std::optional<udp::endpoint>& udpAddress);

}  // namespace platform
