/*
 * Formats addresses and flows as decimal text in fixed stack buffers.
 */
#include "tunstack/conn_id.h"

#include <cstdio>

namespace tunstack {

std::string dottedIP(const packet::IPv4Address& ip) {
  char buf[20];
  int n = std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string connID(const packet::IPv4Address& src, std::uint16_t srcPort,
                   const packet::IPv4Address& dst, std::uint16_t dstPort) {
  // The longest text is 15 + 1 + 5 + 1 + 15 + 1 + 5 = 43 characters plus the terminator, so n is
  // the full length.
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%u.%u.%u.%u|%u|%u.%u.%u.%u|%u", src[0], src[1], src[2], src[3],
                        static_cast<unsigned>(srcPort), dst[0], dst[1], dst[2], dst[3],
                        static_cast<unsigned>(dstPort));
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace tunstack
