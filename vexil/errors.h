#pragma once
// Fixed errors of the native protocol and its modes.
#include "platform/fixed_text_category.h"

namespace vexil {

enum class Errc {
  kExpiredRequest = 1,     // a time stamp more than 90 seconds old
  kDataLengthError,        // a UDP packet too short to hold anything
  kMissToken,              // a token getter gave an empty token
  kInvalidListenPassword,
  kInvalidListenRemote,
  kHTTPHeaderTooLong,
  kInvalidRequest,
  kContentTooShort,        // opened content too short for the fields it must hold
  kBadTimeField,           // the first 10 bytes are not a decimal integer
  kNoDestination,          // an address block that names no destination
  kInvalidPort,            // a port that is not a number from 1 to 65535
  kUnknownAddressType,     // a cipher stream whose address type is not 1, 3 or 4
  kInvalidIVLength,        // a cipher stream IV that is not 16 bytes
  kNoRemoteUDPAddress,     // a forwarded datagram before any forwarded UDP ASSOCIATE
  kLinkTooLong,            // a server link longer than the largest QR code holds
  kMustListenOnLoopback,   // a VPN's local front anywhere but 127.0.0.1
};
const std::error_category& ErrcCategory();

}  // namespace vexil

VEXIL_ERROR_ENUM(vexil, Errc)
