#pragma once
// Two small tasks of a UDP association: a reader that feeds received datagrams into a queue,
// and a monitor that tells when the association's control connection has ended. Each ends by
// closing its output queue, which is how its owner learns of the end.
#include <memory>
#include <vector>

#include "platform/conn.h"
#include "platform/udp_conn.h"

namespace minisocks {

struct UDPPacket {
  platform::udp::endpoint Addr;  // the sender
  std::vector<std::uint8_t> Data;
};

using UDPPacketChannel = asio::experimental::concurrent_channel<void(std::error_code, UDPPacket)>;
// A queue that carries nothing but its closing (or a value that means the same).
using SignalChannel = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

// Receives datagrams into one 64 KiB buffer and queues an exact-size copy of each, until a
// receive fails or `quit` delivers a value or is closed; then closes `out`. Runs on the
// socket's executor; clears the socket's deadline first.
platform::Task<void> UDPReader(std::shared_ptr<platform::UdpConn> socket,
                               std::shared_ptr<UDPPacketChannel> out, std::shared_ptr<SignalChannel> quit);

// Reads one byte (any outcome means the connection has ended), then closes `closed`. Runs on
// the connection's executor; clears the connection's deadline first.
platform::Task<void> ConnMonitor(std::shared_ptr<platform::Conn> conn, std::shared_ptr<SignalChannel> closed);

}  // namespace minisocks
