/*
 * Chooses one address family for a socket: the network's suffix decides first, then the addresses
 * given.
 */
#include "tproxy/family.h"

namespace tproxy {

int SocketFamily(std::string_view network, std::initializer_list<asio::ip::address> addresses) {
  if (network.ends_with('4')) return AF_INET;
  if (network.ends_with('6')) return AF_INET6;
  for (const auto& a : addresses) {
    if (!platform::Unmap(a).is_v4()) return AF_INET6;
  }
  return AF_INET;
}

}  // namespace tproxy
