#pragma once
// The TCP connection tracking: the table of live connections, fed by the engine's reader. A
// SYN for an unknown connection starts one; any other segment for an unknown connection is
// answered with a reset (a reset itself is ignored).
//
// The table is bounded: at most kMaxTCPFlows connections. When a SYN needs room, the connection
// that has been idle longest is reset, half-open ones (still in the handshake) first, so a SYN
// flood cannot take descriptors or memory without bound and cannot push out running transfers
// while handshakes are pending.
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/log_limiter.h"
#include "tunstack/flow_tracker.h"
#include "tunstack/tcp_conn_track.h"
#include "tunstack/tun_writer.h"

namespace tunstack {

// Each connection holds one descriptor (its SOCKS5 connection) and up to 64 KiB of received
// data, 1 MiB when the application's SYN offered window scaling (tcp_window.h); bytes are
// held only while the proxy's own socket buffers are full, so in practice far less. 2048 of them
// stay within a process's descriptors.
inline constexpr std::size_t kMaxTCPFlows = 2048;

class TcpTracker final : public TCPTracker, public std::enable_shared_from_this<TcpTracker> {
 public:
  // `largestPacket`: the largest TCP packet the device takes (more than the MTU when the kernel
  // segments them itself).
  TcpTracker(asio::any_io_executor ex, std::shared_ptr<TunWriter> writer, std::string localSocksAddr,
             std::size_t maxFlows = kMaxTCPFlows, std::size_t largestPacket = kMTU);

  platform::Task<void> Handle(std::span<const std::uint8_t> raw, const packet::IPv4& ip,
                              const packet::TCP& tcp) override;
  void CloseAll() override;
  std::size_t Size() const override { return flows_.size(); }

 private:
  void MakeRoom();
  void Remove(const std::string& id, const tcpConnTrack* flow);

  asio::any_io_executor ex_;
  std::shared_ptr<TunWriter> writer_;
  std::string localSocksAddr_;
  std::size_t maxFlows_;
  std::size_t largestPacket_;
  std::unordered_map<std::string, std::shared_ptr<tcpConnTrack>> flows_;
  platform::LogLimiter full_{"vpn_tcp_connections"};
};

}  // namespace tunstack
