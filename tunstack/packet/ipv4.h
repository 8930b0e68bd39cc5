#pragma once
// The IPv4 header record, its parser and its serialiser. Parsing copies nothing: options,
// padding and payload are views into the caller's buffer, which must outlive the record.
// The two addresses are held as 4-byte values, which are smaller than views.
#include <array>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "tunstack/packet/checksum.h"
#include "tunstack/packet/option.h"

namespace packet {

using IPProtocol = std::uint8_t;
inline constexpr IPProtocol kProtocolTCP = 6;
inline constexpr IPProtocol kProtocolUDP = 17;

inline constexpr std::size_t kIPv4MinHeader = 20;
inline constexpr std::size_t kPseudoHeaderSize = 12;
inline constexpr std::uint8_t kFlagMoreFragments = 1;
inline constexpr std::uint8_t kFlagDontFragment = 2;

using IPv4Address = std::array<std::uint8_t, 4>;

struct IPv4 {
  IPv4() { Options.reserve(kInlineOptions); }

  std::uint8_t Version = 0;
  std::uint8_t IHL = 0;
  std::uint8_t TOS = 0;
  std::uint16_t Length = 0;
  std::uint16_t Id = 0;
  std::uint8_t Flags = 0;
  std::uint16_t FragOffset = 0;
  std::uint8_t TTL = 0;
  IPProtocol Protocol = 0;
  std::uint16_t Checksum = 0;
  IPv4Address SrcIP{};
  IPv4Address DstIP{};
  std::vector<IPv4Option> Options;
  Bytes Padding;
  Bytes Payload;

  // Header length in bytes, with options rounded up to 4; sets IHL. Computed once, then cached.
  int HeaderLength();
  // The 12-byte pseudo-header of the TCP and UDP checksums; dataLen is header plus payload.
  std::error_code PseudoHeader(MutableBytes buf, IPProtocol protocol, std::uint16_t dataLen) const;
  // Writes the header (exactly HeaderLength() bytes) for a payload of payloadLen bytes; sets
  // Length and Checksum.
  std::error_code Serialize(MutableBytes hdr, std::size_t payloadLen);

  // Every field back to zero, lists empty (their room kept).
  void Reset();

 private:
  friend std::error_code ParseIPv4(Bytes pkt, IPv4& ip);
  int headerLength_ = 0;
};

// Reads one packet; Payload runs to the end of `pkt` whatever the Length field says.
std::error_code ParseIPv4(Bytes pkt, IPv4& ip);

// The identification of the next packet the engine builds: 1, 2, 3, ... across the process.
std::uint16_t NextIPID();

}  // namespace packet
