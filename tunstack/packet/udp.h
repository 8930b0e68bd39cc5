#pragma once
// The UDP header record, its parser and its serialiser. Payload is a view into the caller's
// buffer.
#include <cstdint>
#include <span>
#include <system_error>

#include "tunstack/packet/checksum.h"

namespace packet {

inline constexpr std::size_t kUDPHeader = 8;

struct UDP {
  std::uint16_t SrcPort = 0;
  std::uint16_t DstPort = 0;
  std::uint16_t Length = 0;
  std::uint16_t Checksum = 0;
  Bytes Payload;

  // Writes the 8-byte header; sets Length from the payload and Checksum over `buffers`, which
  // hold the pseudo-header, this header and the payload, in that order.
  std::error_code Serialize(MutableBytes hdr, std::span<const Bytes> buffers);

  void Reset() { *this = UDP{}; }
};

// Reads one datagram (the IPv4 payload); Length neither trims the payload nor is checked.
std::error_code ParseUDP(Bytes pkt, UDP& udp);

}  // namespace packet
