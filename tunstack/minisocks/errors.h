#pragma once
// The errors of the minimal SOCKS5 client. All but one are codes with their numbers packed in;
// "Invalid host <host>" names a host, which no code can hold, so the functions that may fail
// with it return an Error that keeps the host beside the code.
#include <string>

#include "tunstack/support/numbered_error.h"

namespace minisocks {

enum class Errc {
  kAuthentication = 1,  // the server did not accept "no authentication"
  kVersion,             // a reply of another SOCKS version
  kAddressType,         // an address type other than 1, 3 or 4
  kShortUDPRequest,     // a UDP datagram too short for its header
  kInvalidHost,         // a host that is not an IP address where one is needed
  kDomainTooLong,       // a domain longer than its one length byte can say
};
const tunstack::support::NumberedTextCategory& ErrcCategory();

}  // namespace minisocks

VEXIL_NUMBERED_ERROR_ENUM(minisocks, Errc)

namespace minisocks {

struct HostError {
  std::error_code code;
  std::string host;  // for Errc::kInvalidHost

  explicit operator bool() const { return static_cast<bool>(code); }
  std::string message() const;
};

}  // namespace minisocks
