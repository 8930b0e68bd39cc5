#pragma once
// The stop marker: a UDP datagram of eight 0x02 bytes that Close sends from the device's address
// to its gateway. The kernel routes it into the device, where it wakes a pending read.
#include <cstdint>
#include <span>

#include "tunstack/packet/ipv4.h"

namespace tun {

inline constexpr std::uint16_t kStopMarkerPort = 2222;

// Sends the marker from src:2222 to dst:2222 (from another port of src when 2222 is taken).
// Nothing is sent when no socket can be opened.
void sendStopMarker(const packet::IPv4Address& src, const packet::IPv4Address& dst);

// An IPv4/UDP packet of at least 36 bytes from src to dst that ends with the marker; ports and
// checksums are not looked at.
bool isStopMarker(std::span<const std::uint8_t> pkt, const packet::IPv4Address& src,
                  const packet::IPv4Address& dst);

}  // namespace tun
