/*
 * Connects the three header records to the shared pool template, with each record's own Reset as
 * the cleaning step.
 */
#include "tunstack/packet/pools.h"

namespace packet {

void Recycle(IPv4& ip) { ip.Reset(); }
void Recycle(TCP& tcp) { tcp.Reset(); }
void Recycle(UDP& udp) { udp.Reset(); }

IPv4Ptr NewIPv4() { return tunstack::support::TakePooled<IPv4>(); }
TCPPtr NewTCP() { return tunstack::support::TakePooled<TCP>(); }
UDPPtr NewUDP() { return tunstack::support::TakePooled<UDP>(); }

}  // namespace packet
