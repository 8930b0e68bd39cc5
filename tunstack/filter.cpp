#include "tunstack/filter.h"

namespace tunstack {

bool isPrivate(const packet::IPv4Address& ip) {
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) ||
         (ip[0] == 192 && ip[1] == 168 && ip[2] == 0);
}

bool isPublicDestination(const packet::IPv4Address& ip) {
  bool unspecified = ip == packet::IPv4Address{0, 0, 0, 0};
  bool broadcast = ip == packet::IPv4Address{255, 255, 255, 255};
  bool loopback = ip[0] == 127;
  bool multicast = (ip[0] & 0xF0) == 224;
  bool link_local = ip[0] == 169 && ip[1] == 254;
  return !(unspecified || broadcast || loopback || multicast || link_local) && !isPrivate(ip);
}

}  // namespace tunstack
