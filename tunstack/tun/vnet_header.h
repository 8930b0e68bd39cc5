#pragma once
// The virtio-net header that a TUN device opened with IFF_VNET_HDR puts before every packet.
// Read: it says whether the kernel left the transport checksum to the device (it made the
// packet itself and vouches for it), and a TCP packet may be a TSO super-segment of up to
// 64 KiB. Written: a TCP packet longer than the MTU goes as one GSO packet, which the kernel
// checksums (and segments, were it to leave the host) itself.
#include <array>
#include <cstdint>
#include <span>

namespace tun {

// struct virtio_net_hdr of <linux/virtio_net.h> (which C++ cannot include), in the host's byte
// order, as a TUN device uses it unless told otherwise.
struct virtio_net_hdr {
  std::uint8_t flags;
  std::uint8_t gso_type;
  std::uint16_t hdr_len;
  std::uint16_t gso_size;
  std::uint16_t csum_start;
  std::uint16_t csum_offset;
};
static_assert(sizeof(virtio_net_hdr) == 10);
inline constexpr std::uint8_t VIRTIO_NET_HDR_F_NEEDS_CSUM = 1;
inline constexpr std::uint8_t VIRTIO_NET_HDR_F_DATA_VALID = 2;
inline constexpr std::uint8_t VIRTIO_NET_HDR_GSO_TCPV4 = 1;

// The packet that follows `header` has a transport checksum the kernel has not filled in or has
// already checked: the reader must not check it.
bool ChecksumLeftToDevice(const virtio_net_hdr& header);

// The header and the packet's own IPv4 and TCP headers, with the TCP checksum field holding the
// pseudo-header sum as GSO asks, for writing `packet` (a TCP packet longer than `mtu`) as one
// GSO packet whose segments fill the MTU. The payload itself is written as it is, after the
// copied headers. False when the packet is not an IPv4 TCP packet with whole headers.
struct GsoWrite {
  virtio_net_hdr header{};
  std::array<std::uint8_t, 60 + 60> headers{};  // the largest IPv4 and TCP headers
  std::size_t headersLength = 0;
};
bool PrepareGsoWrite(std::span<const std::uint8_t> packet, std::size_t mtu, GsoWrite& out);

}  // namespace tun
