#pragma once
// Errors of the platform layer that the system itself does not name.
#include "platform/fixed_text_category.h"

namespace platform {

enum class Errc {
  kTimeout = 1,       // a deadline passed
  kMissingPort,       // host:port text without a port
  kTooManyColons,     // host:port text with an unbracketed IPv6 host
  kMissingBracket,    // "[" without "]"
  kShortWrite,        // a write moved fewer bytes than asked
  kNoAddress,         // a name resolved to no address of the wanted family
  kClosed,            // use of a closed connection
  kFrameTooLarge,     // a buffered read asked for more than its buffer can hold
  kNulInName,         // a host name holding a NUL byte: the system would look up another name
  kTooManyLookups,    // the resolver has as many lookups under way as it takes
  kInvalidPort,       // a port that is not a number from 0 to 65535 (1 to 65535 to dial)
  kTooManyExchanges,  // a new UDP exchange past the bound in all or of its client's address
  kClientLookupsFull, // a client with its whole share of the name lookups under way
};
const std::error_category& ErrcCategory();

}  // namespace platform

VEXIL_ERROR_ENUM(platform, Errc)
