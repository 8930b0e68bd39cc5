#pragma once
// Which destinations the engine carries when it carries public traffic only.
#include <span>

#include "tunstack/packet/ipv4.h"

namespace tunstack {

// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/24 (only the /24: 192.168.1.1 is not private here).
bool isPrivate(const packet::IPv4Address& ip);

// A global unicast address (not 0.0.0.0, 255.255.255.255, 127.0.0.0/8, 224.0.0.0/4 or
// 169.254.0.0/16) that is not private.
bool isPublicDestination(const packet::IPv4Address& ip);

}  // namespace tunstack

namespace tunstack {

// Damaged packets are dropped before anything acts on them: the IPv4 header's checksum over
// its header bytes (`raw` is the packet as read), and the TCP or UDP checksum over the
// pseudo-header and the whole datagram (checked once reassembled; a UDP checksum of 0 means
// none was sent).
bool HeaderChecksumHolds(std::span<const std::uint8_t> raw, const packet::IPv4& ip);
bool TransportChecksumHolds(const packet::IPv4& ip);

}  // namespace tunstack
