#include "tunstack/engine.h"

namespace tunstack {

std::shared_ptr<TunStack> MakeEngine(std::unique_ptr<tun::Device> dev, EngineSettings settings) {
  auto stack = TunStack::Make(std::move(dev), settings.localSocksAddr, settings.dnsServers,
                              settings.publicOnly, settings.cacheDNS);
  return stack;
}

}  // namespace tunstack
