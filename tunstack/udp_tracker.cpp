/*
 * Sends each application datagram to its flow in udpConnTrackMap_, unless the DNS cache can answer
 * it first. Flows are created on demand and share one context with the writer, proxy address,
 * cache and idle times. A flow that ends by itself leaves the table through its callback; on
 * eviction and in CloseAll the table lets go of it before Close, so the callback finds nothing to
 * erase.
 */
#include "tunstack/udp_tracker.h"

#include <algorithm>

#include "tunstack/build.h"
#include "tunstack/conn_id.h"

namespace tunstack {
namespace {

constexpr std::uint16_t kDNSPort = 53;

}  // namespace

UdpTracker::UdpTracker(asio::any_io_executor ex, std::shared_ptr<TunWriter> writer, std::string localSocksAddr,
                       std::vector<std::string> dnsServers, std::shared_ptr<dnsCache> cache, UdpLimits limits)
    : ex_(std::move(ex)), dnsServers_(std::move(dnsServers)), limits_(limits) {
  context_ = std::make_shared<UdpFlowContext>();
  context_->writer = std::move(writer);
  context_->localSocksAddr = std::move(localSocksAddr);
  context_->cache = std::move(cache);
  context_->dnsIdle = limits.dnsIdle;
  context_->idle = limits.idle;
}

bool UdpTracker::isDNS(const packet::IPv4Address& ip, std::uint16_t port) const {
  if (port != kDNSPort) return false;
  // Servers are compared as text, so an entry matches only if it is spelt exactly as dottedIP
  // writes the address.
  return std::find(dnsServers_.begin(), dnsServers_.end(), dottedIP(ip)) != dnsServers_.end();
}

platform::Task<void> UdpTracker::Handle(std::span<const std::uint8_t> raw, const packet::IPv4& ip,
                                        const packet::UDP& udp) {
  handle(raw, ip, udp);  // never waits: a full flow queue drops, a cache answer is handed off
  co_return;
}

void UdpTracker::handle(std::span<const std::uint8_t> raw, const packet::IPv4& ip, const packet::UDP& udp) {
  if (answerFromCache(ip, udp)) return;
  // The flow sends the datagram later, when the reader may have reused the buffer behind `raw`, so
  // it needs a copy.
  UDPPacketPtr copy = copyUDPPacket(raw);
  if (!copy) return;
  getUDPConnTrack(udpConnID(ip, udp), ip, udp)->newPacket(std::move(copy));
}

bool UdpTracker::answerFromCache(const packet::IPv4& ip, const packet::UDP& udp) {
  if (!context_->cache || !isDNS(ip.DstIP, udp.DstPort)) return false;
  if (!context_->cache->query(udp.Payload, cachedAnswer_)) return false;
  UDPResponse response;
  // If the answer cannot be built, false lets the question go on to a flow as if the cache had
  // missed.
  if (responsePacket(ip.SrcIP, ip.DstIP, udp.SrcPort, udp.DstPort, cachedAnswer_, response)) return false;
  SendWithoutWaiting(context_->writer, response.TakePackets());
  return true;
}

std::shared_ptr<udpConnTrack> UdpTracker::getUDPConnTrack(const std::string& id, const packet::IPv4& ip,
                                                          const packet::UDP& udp) {
  if (auto found = udpConnTrackMap_.find(id); found != udpConnTrackMap_.end()) return found->second;
  // Makes room before adding: at 1024 flows one is ended, and the new one brings the table back to
  // 1024.
  if (udpConnTrackMap_.size() >= limits_.maxFlows) endOldestIdle();
  UdpFlowEnds ends{ip.SrcIP, udp.SrcPort, ip.DstIP, udp.DstPort};
  // The table owns the flow and the flow owns this callback, so a strong reference to the tracker
  // would form a cycle.
  std::weak_ptr<UdpTracker> tracker = weak_from_this();
  auto flow = std::make_shared<udpConnTrack>(ex_, context_, id, ends, isDNS(ip.DstIP, udp.DstPort),
                                             [tracker](const udpConnTrack& ended) {
                                               if (auto t = tracker.lock()) t->clearUDPConnTrack(ended);
                                             });
  // Entered before Start, so that a flow that ends early finds its entry to clear.
  udpConnTrackMap_.emplace(id, flow);
  udpConnTrack::Start(flow);
  return flow;
}

void UdpTracker::endOldestIdle() {
  full_.Log("UDP flows at their limit of " + std::to_string(limits_.maxFlows) +
            ": ending the flows idle the longest");
  // (never answered, last activity): the smallest goes
  auto rank = [](const udpConnTrack& f) { return std::pair(f.Answered(), f.LastActivity()); };
  // False sorts before true, so a flow idle for 5 s without an answer goes before an answered one
  // idle for 100 s.
  auto oldest = std::min_element(udpConnTrackMap_.begin(), udpConnTrackMap_.end(),
                                 [&](const auto& a, const auto& b) { return rank(*a.second) < rank(*b.second); });
  if (oldest == udpConnTrackMap_.end()) return;
  // Keeps the flow alive through Close once its entry is erased.
  std::shared_ptr<udpConnTrack> flow = std::move(oldest->second);
  udpConnTrackMap_.erase(oldest);
  flow->Close();
}

void UdpTracker::clearUDPConnTrack(const udpConnTrack& flow) {
  auto found = udpConnTrackMap_.find(flow.id());
  if (found != udpConnTrackMap_.end() && found->second.get() == &flow) udpConnTrackMap_.erase(found);
}

void UdpTracker::CloseAll() {
  // Close runs callbacks that may erase from udpConnTrackMap_, so the loop walks a separate map;
  // the clear gives the moved-from member a definite empty state.
  auto flows = std::move(udpConnTrackMap_);
  udpConnTrackMap_.clear();
  for (auto& [id, flow] : flows) flow->Close();
}

}  // namespace tunstack
