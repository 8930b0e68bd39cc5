#pragma once
// The whole engine on one device: the dispatcher with its TCP and UDP trackers (and the DNS
// answer cache), every flow carried to the local SOCKS5 proxy.
#include <memory>
#include <string>
#include <vector>

#include "tunstack/tun_stack.h"

namespace tunstack {

struct EngineSettings {
  std::string localSocksAddr;  // host:port of the local SOCKS5 front
  std::vector<std::string> dnsServers{"8.8.8.8"};
  bool publicOnly = true;
  bool cacheDNS = true;
};

// Built on the device's executor; run it with Run (and Stop it, or let the process end).
std::shared_ptr<TunStack> MakeEngine(std::unique_ptr<tun::Device> dev, EngineSettings settings);

}  // namespace tunstack
