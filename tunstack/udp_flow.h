#pragma once
// One UDP flow (one application address and port talking to one destination) carried over a
// SOCKS5 UDP association of its own with the local proxy. Datagrams from the application wait
// in a queue of 100 while the association is set up (more are dropped); answers from the relay
// go back to the application as coming from the destination it addressed. The flow ends after
// 10 s (DNS) or 120 s (other) without a datagram either way, after the first answer of a DNS
// flow, when the control connection or the UDP socket fails, or when it is closed.
//
// The association declares the flow's own UDP address, so the proxy holds it for as long as
// datagrams pass, not for a fixed session time: a long flow keeps one association and so one
// source port at the destination.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/asio.h"
#include "platform/conn.h"
#include "platform/udp_conn.h"
#include "tunstack/dns_cache.h"
#include "tunstack/packets.h"
#include "tunstack/tun_writer.h"

namespace tunstack {

// What all flows of one tracker share.
struct UdpFlowContext {
  std::shared_ptr<TunWriter> writer;
  std::string localSocksAddr;
  std::shared_ptr<dnsCache> cache;  // null: no caching
  std::chrono::seconds dnsIdle{10};
  std::chrono::seconds idle{120};
  // One receive buffer for every flow: a flow fills it and is done with it before it next waits
  // (all flows run on one executor), so a thousand flows do not hold 64 KiB each.
  std::vector<std::uint8_t> receiveBuffer = std::vector<std::uint8_t>(65536);
};

// The two ends of a flow as the application sees them.
struct UdpFlowEnds {
  packet::IPv4Address localIP{};
  std::uint16_t localPort = 0;
  packet::IPv4Address remoteIP{};
  std::uint16_t remotePort = 0;
};

class udpConnTrack : public std::enable_shared_from_this<udpConnTrack> {
 public:
  using Clock = std::chrono::steady_clock;
  // Told once when the flow ends, however it ends.
  using OnEnd = std::function<void(const udpConnTrack&)>;

  udpConnTrack(asio::any_io_executor ex, std::shared_ptr<UdpFlowContext> context, std::string id,
               UdpFlowEnds ends, bool isDNS, OnEnd onEnd);
  udpConnTrack(const udpConnTrack&) = delete;
  udpConnTrack& operator=(const udpConnTrack&) = delete;

  // Starts the flow's task: the association, then the relay both ways.
  static void Start(std::shared_ptr<udpConnTrack> self);
  // A datagram from the application. False when it was dropped: 100 are already waiting, or
  // the flow has ended.
  bool newPacket(UDPPacketPtr p);
  // Ends the flow: the association is closed, waiting datagrams are dropped. Safe twice.
  void Close();

  const std::string& id() const { return id_; }
  bool Ended() const { return ended_; }
  // An answer has reached the application.
  bool Answered() const { return answered_; }
  // The last datagram either way (or the start).
  Clock::time_point LastActivity() const { return lastActivity_; }

 private:
  using Self = std::shared_ptr<udpConnTrack>;
  using Queue = asio::experimental::concurrent_channel<void(std::error_code, UDPPacketPtr)>;

  static platform::Task<void> run(Self self);
  // Called by run, which holds the flow. Dial (two attempts), open the UDP socket, UDP
  // ASSOCIATE; true when the relay is known.
  platform::Task<bool> associate();
  platform::Task<void> fromRelay();
  // Each of these ends the flow when it ends.
  static platform::Task<void> toRelay(Self self);
  static platform::Task<void> watchControl(Self self);
  static platform::Task<void> watchIdle(Self self);
  // Builds the answer while the receive buffer is still this flow's; false when it cannot be.
  bool takeAnswer(const platform::udp::endpoint& sender, std::span<const std::uint8_t> datagram,
                  std::vector<OutPacket>& packets);

  void touch() { lastActivity_ = Clock::now(); }

  asio::any_io_executor ex_;
  std::shared_ptr<UdpFlowContext> context_;
  std::string id_;
  UdpFlowEnds ends_;
  bool isDNS_;
  OnEnd onEnd_;
  std::vector<std::uint8_t> header_;  // the SOCKS5 header of every datagram to the relay

  Queue fromTunCh_;
  asio::steady_timer idleTimer_;
  std::shared_ptr<platform::Conn> socksConn_;
  platform::UdpConnPtr udpBind_;
  platform::udp::endpoint relay_;
  bool ended_ = false;
  bool answered_ = false;
  Clock::time_point lastActivity_;
};

}  // namespace tunstack
