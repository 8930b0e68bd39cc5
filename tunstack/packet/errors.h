#pragma once
// The errors of the packet codec. Most carry the numbers that made the packet bad; compare a
// code with its kind: `ec == packet::Errc::kTCPTooSmall`.
#include "tunstack/support/numbered_error.h"

namespace packet {

enum class Errc {
  kIPTooShort = 1,       // fewer than 20 bytes
  kIPLengthTooSmall,     // Length field below 20
  kIHLTooSmall,          // IHL below 5
  kIHLOverLength,        // header longer than the Length field
  kIPHeaderTruncated,    // header longer than the buffer
  kIPOptionTooLong,      // an option running past the header
  kIPOptionLengthBad,    // an option whose length byte is missing or below 2
  kTCPTooSmall,          // fewer than 20 bytes
  kTCPDataOffsetSmall,   // data offset below 5
  kTCPDataOffsetLarge,   // data offset past the segment
  kTCPOptionLengthSmall, // option length below 2
  kTCPOptionTooLong,     // an option running past the header
  kUDPTooSmall,          // fewer than 8 bytes
  kBufferSize,           // a serialiser given a header buffer of the wrong size
  kOptionDataTooLong,    // IPv4 option data longer than its OptionLength allows
  kIPOptionsTooLong,     // more option bytes than an IPv4 header can hold
  kTCPOptionsTooLong,    // more option bytes than a TCP header can hold
  kIPLengthTooLarge,     // header and payload longer than the Length field can say
  kUDPLengthTooLarge,    // payload longer than the UDP Length field can say
};
const tunstack::support::NumberedTextCategory& ErrcCategory();

}  // namespace packet

VEXIL_NUMBERED_ERROR_ENUM(packet, Errc)
