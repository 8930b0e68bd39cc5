#pragma once
// The three namespaces of tproxy_hosts.sh for a test: built on construction (fails loudly
// when it cannot: root, iproute2 and nftables are needed), deleted on destruction, whatever the
// test did. Each run has names of its own.
#include <string>

#include "tests/e2e/support/scripted_hosts.h"

namespace e2e {

class TproxyHosts : public ScriptedHosts {
 public:
  // The gateway diverts to `port`.
  explicit TproxyHosts(std::uint16_t port)
      : ScriptedHosts("tproxy_hosts.sh", "vxtp", {std::to_string(port)},
                      "root, iproute2 and nftables are needed") {}

  std::string App() const { return Prefix() + "-app"; }
  std::string Gateway() const { return Prefix() + "-gw"; }
  std::string Far() const { return Prefix() + "-far"; }
};

}  // namespace e2e
