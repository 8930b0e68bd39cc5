/*
 * Reads and writes the fixed UDP header, with Serialize also storing the computed Length and
 * Checksum in the record.
 */
#include "tunstack/packet/udp.h"

#include "tunstack/packet/errors.h"
#include "tunstack/support/bytes.h"

namespace packet {

using tunstack::support::Load16;
using tunstack::support::Store16;

std::error_code ParseUDP(Bytes pkt, UDP& udp) {
  // Clearing first means a failed parse leaves no view of an earlier buffer.
  udp.Payload = {};
  if (pkt.size() < kUDPHeader) return Error(Errc::kUDPTooSmall, static_cast<std::uint32_t>(pkt.size()));
  const std::uint8_t* p = pkt.data();
  udp.SrcPort = Load16(p);
  udp.DstPort = Load16(p + 2);
  udp.Length = Load16(p + 4);
  udp.Checksum = Load16(p + 6);
  udp.Payload = pkt.subspan(kUDPHeader);
  return {};
}

std::error_code UDP::Serialize(MutableBytes hdr, std::span<const Bytes> buffers) {
  if (hdr.size() != kUDPHeader) {
    return Error(Errc::kBufferSize, static_cast<std::uint32_t>(hdr.size()), kUDPHeader);
  }
  // With the 8-byte header, 65527 is the largest payload whose total still fits the 16-bit field.
  if (Payload.size() > 0xFFFF - kUDPHeader) {
    return Error(Errc::kUDPLengthTooLarge, static_cast<std::uint32_t>(Payload.size() + kUDPHeader));
  }
  std::uint8_t* p = hdr.data();
  Store16(p, SrcPort);
  Store16(p + 2, DstPort);
  // Length comes from Payload while the sum runs over `buffers`, so both must describe the same
  // payload.
  Length = static_cast<std::uint16_t>(Payload.size() + kUDPHeader);
  Store16(p + 4, Length);
  // The field has to be zero while the header is summed.
  p[6] = p[7] = 0;
  Checksum = packet::Checksum(buffers);
  Store16(p + 6, Checksum);
  return {};
}

}  // namespace packet
