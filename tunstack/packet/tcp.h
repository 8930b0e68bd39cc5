#pragma once
// The TCP header record (with the NS bit), its parser and its serialiser. Parsing copies
// nothing: options, padding and payload are views into the caller's buffer.
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "tunstack/packet/checksum.h"
#include "tunstack/packet/option.h"

namespace packet {

inline constexpr std::size_t kTCPMinHeader = 20;

struct TCP {
  TCP() { Options.reserve(kInlineOptions); }

  std::uint16_t SrcPort = 0;
  std::uint16_t DstPort = 0;
  std::uint32_t Seq = 0;
  std::uint32_t Ack = 0;
  std::uint8_t DataOffset = 0;
  bool FIN = false, SYN = false, RST = false, PSH = false, ACK = false, URG = false, ECE = false,
       CWR = false, NS = false;
  std::uint16_t Window = 0;
  std::uint16_t Checksum = 0;
  std::uint16_t Urgent = 0;
  std::vector<TCPOption> Options;
  Bytes Padding;
  Bytes Payload;

  // 20 plus the options, padded with zero bytes to a multiple of 4; sets Padding and
  // DataOffset. Computed once, then cached.
  int HeaderLength();
  // Writes the header (exactly HeaderLength() bytes); the checksum runs over `buffers`, which
  // hold the pseudo-header, this header and the payload, in that order.
  std::error_code Serialize(MutableBytes hdr, std::span<const Bytes> buffers);

  void Reset();

 private:
  friend std::error_code ParseTCP(Bytes pkt, TCP& tcp);
  int headerLength_ = 0;
};

// Reads one segment (the IPv4 payload).
std::error_code ParseTCP(Bytes pkt, TCP& tcp);

}  // namespace packet
