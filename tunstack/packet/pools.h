#pragma once
// Pools of header records shared by every task of the engine, so that the packet path does not
// allocate a record per packet. A record taken is reset to zero; a record handed back holds no
// view into any buffer. The handles give a record back when they go out of scope.
#include <memory>

#include "tunstack/packet/ipv4.h"
#include "tunstack/packet/tcp.h"
#include "tunstack/packet/udp.h"

namespace packet {

struct ReleaseIPv4Fn {
  void operator()(IPv4* ip) const;
};
struct ReleaseTCPFn {
  void operator()(TCP* tcp) const;
};
struct ReleaseUDPFn {
  void operator()(UDP* udp) const;
};

using IPv4Ptr = std::unique_ptr<IPv4, ReleaseIPv4Fn>;
using TCPPtr = std::unique_ptr<TCP, ReleaseTCPFn>;
using UDPPtr = std::unique_ptr<UDP, ReleaseUDPFn>;

IPv4Ptr NewIPv4();
TCPPtr NewTCP();
UDPPtr NewUDP();

// Hands the record back now; the handle is empty afterwards.
inline void ReleaseIPv4(IPv4Ptr& ip) { ip.reset(); }
inline void ReleaseTCP(TCPPtr& tcp) { tcp.reset(); }
inline void ReleaseUDP(UDPPtr& udp) { udp.reset(); }

}  // namespace packet
