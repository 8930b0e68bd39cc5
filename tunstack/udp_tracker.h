#pragma once
// The UDP side of the engine: each datagram from the application goes to its flow (made on the
// first datagram of a local address and port towards one destination); DNS questions to the
// configured servers that the cache can answer are answered at once, with no proxy traffic.
//
// At most 1024 flows live at once. Each costs about four descriptors in this process (both ends
// of its control connection, its own UDP socket and the front's towards the server), so the
// bound keeps a busy or hostile application well inside the process's descriptors; it is far
// above what a household's applications keep open (DNS flows last one answer, others end after
// 120 s idle). When a new flow needs a place, the flow idle the
// longest goes, one that never got an answer before one that did.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/log_limiter.h"
#include "tunstack/flow_tracker.h"
#include "tunstack/udp_flow.h"

namespace tunstack {

struct UdpLimits {
  std::size_t maxFlows = 1024;
  std::chrono::seconds dnsIdle{10};
  std::chrono::seconds idle{120};
};

class UdpTracker final : public UDPTracker, public std::enable_shared_from_this<UdpTracker> {
 public:
  UdpTracker(asio::any_io_executor ex, std::shared_ptr<TunWriter> writer, std::string localSocksAddr,
             std::vector<std::string> dnsServers, std::shared_ptr<dnsCache> cache /* null: no caching */,
             UdpLimits limits = {});

  platform::Task<void> Handle(std::span<const std::uint8_t> raw, const packet::IPv4& ip,
                              const packet::UDP& udp) override;
  void CloseAll() override;
  std::size_t Size() const override { return udpConnTrackMap_.size(); }

  // Port 53 of one of the DNS servers.
  bool isDNS(const packet::IPv4Address& ip, std::uint16_t port) const;

 private:
  void handle(std::span<const std::uint8_t> raw, const packet::IPv4& ip, const packet::UDP& udp);
  // True when the cache answered the question.
  bool answerFromCache(const packet::IPv4& ip, const packet::UDP& udp);
  std::shared_ptr<udpConnTrack> getUDPConnTrack(const std::string& id, const packet::IPv4& ip,
                                                const packet::UDP& udp);
  // Ends the flow idle the longest, preferring one that was never answered.
  void endOldestIdle();
  // A flow that ended leaves the table, unless its place already holds another.
  void clearUDPConnTrack(const udpConnTrack& flow);

  asio::any_io_executor ex_;
  std::vector<std::string> dnsServers_;
  UdpLimits limits_;
  std::shared_ptr<UdpFlowContext> context_;
  std::unordered_map<std::string, std::shared_ptr<udpConnTrack>> udpConnTrackMap_;
  std::vector<std::uint8_t> cachedAnswer_;  // reused for every cache hit
  platform::LogLimiter full_{"vpn_udp_flows"};
};

}  // namespace tunstack
