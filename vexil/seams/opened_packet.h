#pragma once
// The fields of an opened UDP packet, on either side: the address block (of the destination in
// a client's packet, of the sender in a server's reply) and the data.
#include <cstdint>
#include <span>

namespace vexil {

// The spans point into the packet, where the type byte, the address, the port and the data
// stand one after the other.
struct OpenedPacket {
  std::uint8_t atyp = 0;
  std::span<const std::uint8_t> addr;  // for a domain the length byte and the name
  std::span<const std::uint8_t> port;  // 2 bytes, big-endian
  std::span<const std::uint8_t> data;

  // The address block as it stands in the packet: type, address, port; empty when the packet
  // names no address.
  std::span<const std::uint8_t> Block() const {
    if (addr.empty() || port.size() != 2) return {};
    return {addr.data() - 1, 1 + addr.size() + port.size()};
  }
};

}  // namespace vexil
