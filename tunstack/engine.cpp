/*
 * Builds the stack first, since both trackers take its executor and writer, and hands the trackers
 * over before returning it. The device is moved into the stack and so can't be used here
 * afterwards.
 */
#include "tunstack/engine.h"

#include "tunstack/dns_cache.h"
#include "tunstack/tcp_tracker.h"
#include "tunstack/udp_tracker.h"

namespace tunstack {

std::shared_ptr<TunStack> MakeEngine(std::unique_ptr<tun::Device> dev, EngineSettings settings) {
  auto stack = TunStack::Make(std::move(dev), settings.localSocksAddr, settings.dnsServers,
                              settings.publicOnly, settings.cacheDNS);
  FlowTrackers trackers;
  trackers.tcp = std::make_shared<TcpTracker>(stack->get_executor(), stack->Writer(), settings.localSocksAddr,
                                              kMaxTCPFlows, stack->LargestWrite());
  // With cacheDNS off the tracker gets a null cache pointer instead of an empty cache.
  trackers.udp = std::make_shared<UdpTracker>(stack->get_executor(), stack->Writer(), settings.localSocksAddr,
                                              settings.dnsServers,
                                              settings.cacheDNS ? std::make_shared<dnsCache>() : nullptr);
  stack->SetTrackers(std::move(trackers));
  return stack;
}

}  // namespace tunstack
