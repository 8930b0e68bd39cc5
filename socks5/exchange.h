#pragma once
// The state of one client's UDP relay, kept per client address in the exchange caches.
#include "platform/udp_conn.h"

namespace socks5 {

struct UDPExchange {
  platform::udp::endpoint ClientAddr;  // the client's source address
  platform::UdpConnPtr RemoteConn;     // connected to where that client's datagrams go
};

}  // namespace socks5
