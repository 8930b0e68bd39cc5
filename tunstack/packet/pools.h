#pragma once
// Pools of header records shared by every task of the engine, so that the packet path does not
// allocate a record per packet. A record taken is reset to zero; a record handed back holds no
// view into any buffer. The handles give a record back when they go out of scope.
#include <memory>

#include "tunstack/packet/ipv4.h"
#include "tunstack/packet/tcp.h"
#include "tunstack/packet/udp.h"
#include "tunstack/support/pool.h"

namespace packet {

// Reset the record before it goes back to its pool.
void Recycle(IPv4& ip);
void Recycle(TCP& tcp);
void Recycle(UDP& udp);

using IPv4Ptr = tunstack::support::PooledPtr<IPv4>;
using TCPPtr = tunstack::support::PooledPtr<TCP>;
using UDPPtr = tunstack::support::PooledPtr<UDP>;

IPv4Ptr NewIPv4();
TCPPtr NewTCP();
UDPPtr NewUDP();

// Hands the record back now; the handle is empty afterwards.
inline void ReleaseIPv4(IPv4Ptr& ip) { ip.reset(); }
inline void ReleaseTCP(TCPPtr& tcp) { tcp.reset(); }
inline void ReleaseUDP(UDPPtr& udp) { udp.reset(); }

}  // namespace packet
