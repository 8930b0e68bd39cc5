#include "tunstack/engine.h"

#include "tunstack/tcp_tracker.h"

namespace tunstack {

std::shared_ptr<TunStack> MakeEngine(std::unique_ptr<tun::Device> dev, EngineSettings settings) {
  auto stack = TunStack::Make(std::move(dev), settings.localSocksAddr, settings.dnsServers,
                              settings.publicOnly, settings.cacheDNS);
  FlowTrackers trackers;
  trackers.tcp = std::make_shared<TcpTracker>(stack->get_executor(), stack->Writer(), settings.localSocksAddr);
  stack->SetTrackers(std::move(trackers));
  return stack;
}

}  // namespace tunstack
