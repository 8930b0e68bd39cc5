#pragma once
// Fixed errors of the transparent-proxy sockets: datagrams whose original destination cannot
// be read. Each ends that datagram only.
#include "platform/fixed_text_category.h"

namespace tproxy {

enum class Errc {
  kNoOriginalDestination = 1,  // no IP_ORIGDSTADDR / IPV6_ORIGDSTADDR message came with it
  kOtherFamily,                // the message holds an address of another family
  kShortOriginalDestination,   // the message is too short for its address
  kControlTruncated,           // the control data did not fit its buffer
};
const std::error_category& ErrcCategory();

// Whether `ec` says that one datagram was unusable, rather than that the socket failed.
bool IsBadDatagram(const std::error_code& ec);

}  // namespace tproxy

VEXIL_ERROR_ENUM(tproxy, Errc)
