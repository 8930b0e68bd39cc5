#pragma once
// The relay between two plain TCP connections without copying: each direction moves its bytes
// from socket to pipe to socket with splice(2), so they never pass through user space. A pipe
// is borrowed from a per-thread pool when data is there and given back as soon as it is empty
// again, so an idle relay holds none. Where a pipe cannot be had or the kernel cannot splice,
// that direction copies through a pooled buffer instead. The life of the relay is that of
// RelayConns (platform/relay.h).
#include "platform/relay.h"
#include "platform/tcp_conn.h"

namespace platform {

Task<void> SpliceConns(TcpConn& nearConn, TcpConn& farConn, RelayPolicy policy);

}  // namespace platform
