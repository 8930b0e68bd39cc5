#pragma once
// The errors of the engine's packet builders.
#include "tunstack/support/numbered_error.h"

namespace tunstack {

enum class Errc {
  kSegmentTooLarge = 1,  // headers and payload do not fit one 1500-byte buffer
  kFragmentOffset,       // data reaching past the largest fragment offset
  kDatagramTooLarge,     // a UDP payload larger than one IPv4 datagram holds
};
const support::NumberedTextCategory& ErrcCategory();

}  // namespace tunstack

VEXIL_NUMBERED_ERROR_ENUM(tunstack, Errc)
