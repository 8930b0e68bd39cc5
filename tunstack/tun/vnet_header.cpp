/*
 * Tells from a packet's virtio-net flags whether its transport checksum is to be skipped, and
 * prepares one oversized IPv4 TCP packet for a GSO write. PrepareGsoWrite finishes every check
 * before it touches `out`, so a false return leaves `out` as it was.
 */
#include "tunstack/tun/vnet_header.h"

#include <algorithm>

#include "tunstack/support/bytes.h"

namespace tun {
namespace {

constexpr std::uint8_t kProtocolTCP = 6;
constexpr std::size_t kTCPChecksumAt = 16;

// The one's complement sum (folded, not inverted) of the pseudo-header of a TCP segment of
// `tcpLength` bytes from the IPv4 header `ip`.
std::uint16_t PseudoHeaderSum(const std::uint8_t* ip, std::size_t tcpLength) {
  using tunstack::support::Load16;
  std::uint32_t sum = 0;
  for (std::size_t at = 12; at < 20; at += 2) sum += Load16(ip + at);  // source and destination
  sum += kProtocolTCP;
  // Carries collect in the upper half and are folded back until none is left: 0x2FFFF becomes 2 +
  // 0xFFFF = 0x10001, then 2.
  sum += static_cast<std::uint32_t>(tcpLength);
  while (sum > 0xFFFF) sum = (sum >> 16) + (sum & 0xFFFF);
  return static_cast<std::uint16_t>(sum);
}

}  // namespace

bool ChecksumLeftToDevice(const virtio_net_hdr& header) {
  return (header.flags & (VIRTIO_NET_HDR_F_NEEDS_CSUM | VIRTIO_NET_HDR_F_DATA_VALID)) != 0;
}

bool PrepareGsoWrite(std::span<const std::uint8_t> packet, std::size_t mtu, GsoWrite& out) {
  if (packet.size() < 20 || (packet[0] >> 4) != 4 || packet[9] != kProtocolTCP) return false;
  std::size_t ip_len = std::size_t{packet[0] & 0x0Fu} * 4;
  if (ip_len < 20 || packet.size() < ip_len + 20) return false;
  // The upper four bits count 32-bit words: 0x80 gives 128 / 16 * 4 = 32 bytes.
  std::size_t tcp_len = std::size_t{packet[ip_len + 12]} / 16 * 4;
  std::size_t headers = ip_len + tcp_len;
  // Requires some payload and an MTU above the headers, so `mtu - headers` below cannot wrap: 1500
  // - 52 gives segments of 1448 bytes.
  if (tcp_len < 20 || packet.size() <= headers || mtu <= headers) return false;

  std::copy_n(packet.begin(), headers, out.headers.begin());
  out.headersLength = headers;
  tunstack::support::Store16(out.headers.data() + ip_len + kTCPChecksumAt,
                             PseudoHeaderSum(packet.data(), packet.size() - ip_len));
  out.header = {};
  out.header.flags = VIRTIO_NET_HDR_F_NEEDS_CSUM;
  out.header.gso_type = VIRTIO_NET_HDR_GSO_TCPV4;
  out.header.hdr_len = static_cast<std::uint16_t>(headers);
  out.header.gso_size = static_cast<std::uint16_t>(mtu - headers);
  out.header.csum_start = static_cast<std::uint16_t>(ip_len);
  out.header.csum_offset = kTCPChecksumAt;
  return true;
}

}  // namespace tun
