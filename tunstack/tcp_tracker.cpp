/*
 * Routes each TCP segment to the connection it belongs to and opens or refuses connections for the
 * rest. Handle looks the segment up in flows_ by an id built from the packet's headers. A known
 * flow gets the segment, while a bare SYN creates and starts a new one, after MakeRoom when the
 * table is full. Entries leave through Remove, called when a flow ends.
 */
#include "tunstack/tcp_tracker.h"

#include <string>

#include "tunstack/build.h"
#include "tunstack/conn_id.h"

namespace tunstack {

TcpTracker::TcpTracker(asio::any_io_executor ex, std::shared_ptr<TunWriter> writer,
                       std::string localSocksAddr, std::size_t maxFlows, std::size_t largestPacket)
    : ex_(std::move(ex)),
      writer_(std::move(writer)),
      localSocksAddr_(std::move(localSocksAddr)),
      maxFlows_(maxFlows),
      largestPacket_(largestPacket) {}

platform::Task<void> TcpTracker::Handle(std::span<const std::uint8_t> raw, const packet::IPv4& ip,
                                        const packet::TCP& tcp) {
  std::string id = tcpConnID(ip, tcp);
  if (auto it = flows_.find(id); it != flows_.end()) {
    it->second->OnSegment(tcp);
    co_return;
  }
  if (tcp.RST) co_return;
  // A SYN-ACK counts as a stray here too: only a SYN without ACK may open a connection.
  if (!tcp.SYN || tcp.ACK) {
    co_await writer_->Send(rst(ip.SrcIP, ip.DstIP, tcp.SrcPort, tcp.DstPort, tcp.Seq, tcp.Ack, tcp.Payload.size()));
    co_return;
  }
  // The copy comes before MakeRoom, so a SYN that cannot be copied costs no running connection its
  // place.
  TCPPacketPtr syn = copyTCPPacket(raw);
  if (!syn) co_return;
  if (flows_.size() >= maxFlows_) MakeRoom();
  auto flow = std::make_shared<tcpConnTrack>(ex_, writer_, id, FlowEnds{ip.SrcIP, tcp.SrcPort, ip.DstIP, tcp.DstPort},
                                             largestPacket_);
  // The entry goes in before Start, so an end reported during Start already finds it.
  flows_.emplace(id, flow);
  std::weak_ptr<TcpTracker> weak = weak_from_this();
  flow->Start(std::move(syn), localSocksAddr_, [weak, id, raw_flow = flow.get()] {
    if (auto tracker = weak.lock()) tracker->Remove(id, raw_flow);
  });
}

void TcpTracker::MakeRoom() {
  full_.Log("TCP connections at their limit of " + std::to_string(maxFlows_) +
            ": the longest idle is reset, half-open ones first");
  std::shared_ptr<tcpConnTrack> victim;
  for (const auto& [id, flow] : flows_) {
    if (!victim) {
      victim = flow;
      continue;
    }
    bool halfOpen = flow->state() <= tcpState::SYN_RECEIVED;
    bool victimHalfOpen = victim->state() <= tcpState::SYN_RECEIVED;
    // State decides first and idle time only breaks ties: a half-open flow idle for 1 s replaces
    // an established victim idle for 60 s.
    if (halfOpen != victimHalfOpen ? halfOpen : flow->LastEvent() < victim->LastEvent()) victim = flow;
  }
  if (victim) victim->Abort(true);  // its end removes it from the table
}

void TcpTracker::Remove(const std::string& id, const tcpConnTrack* flow) {
  auto it = flows_.find(id);
  // The pointer must match too, or a late end would erase a newer connection under the same id.
  if (it != flows_.end() && it->second.get() == flow) flows_.erase(it);
}

void TcpTracker::CloseAll() {
  // Abort removes each from the table: iterate over a copy.
  std::vector<std::shared_ptr<tcpConnTrack>> all;
  for (const auto& [id, flow] : flows_) all.push_back(flow);
  for (auto& flow : all) flow->Abort(false);
}

}  // namespace tunstack
