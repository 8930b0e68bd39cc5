/*
 * Judges addresses by their leading bytes and packets by their checksums.
 */
#include "tunstack/filter.h"

namespace tunstack {

bool isPrivate(const packet::IPv4Address& ip) {
  // The mask keeps the second byte's upper four bits: 172.31.x.x gives 31 & 0xF0 = 16 and is
  // private, 172.32.x.x gives 32 and is not.
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) ||
         (ip[0] == 192 && ip[1] == 168 && ip[2] == 0);
}

bool isPublicDestination(const packet::IPv4Address& ip) {
  bool unspecified = ip == packet::IPv4Address{0, 0, 0, 0};
  bool broadcast = ip == packet::IPv4Address{255, 255, 255, 255};
  bool loopback = ip[0] == 127;
  bool multicast = (ip[0] & 0xF0) == 224;
  bool link_local = ip[0] == 169 && ip[1] == 254;
  return !(unspecified || broadcast || loopback || multicast || link_local) && !isPrivate(ip);
}

}  // namespace tunstack

namespace tunstack {

bool HeaderChecksumHolds(std::span<const std::uint8_t> raw, const packet::IPv4& ip) {
  std::size_t header = std::size_t{ip.IHL} * 4;
  // The sum includes the stored checksum, so an intact header comes to 0. The size test must come
  // first, because first() needs that many bytes.
  return raw.size() >= header && packet::Checksum({raw.first(header)}) == 0;
}

bool TransportChecksumHolds(const packet::IPv4& ip) {
  if (ip.Protocol == packet::kProtocolUDP && ip.Payload.size() >= 8 && ip.Payload[6] == 0 && ip.Payload[7] == 0) {
    return true;
  }
  // The pseudo-header's length has 16 bits; a larger size would be cut by the cast.
  if (ip.Payload.size() > 0xFFFF) return false;
  std::uint8_t pseudo[packet::kPseudoHeaderSize];
  if (ip.PseudoHeader(pseudo, ip.Protocol, static_cast<std::uint16_t>(ip.Payload.size()))) return false;
  return packet::Checksum({packet::Bytes(pseudo), ip.Payload}) == 0;
}

}  // namespace tunstack
