#pragma once
// One TCP connection that a local application opened through the TUN device. The engine plays
// the remote peer: it answers the SYN itself, keeps a minimal state machine with both windows,
// and is, to the rest of vexil, a Conn: reads give the application's bytes in sequence, writes
// become segments within the application's window, and the half-close becomes a FIN. The
// connection's task dials the local SOCKS5 proxy, and once the handshake is done asks it to
// CONNECT and relays the two connections with the core's Relay.
//
// Everything of a connection runs on the device's executor: the reader hands it segments
// (OnSegment, synchronous), the relay reads and writes it, its timers fire there. Segments that
// the queue cannot take at once wait in the connection's own outbox, in order; writes wait for
// the outbox to drain, so a full device queue holds the relay back instead of growing memory.
//
// Back-pressure: what the application sent and the relay has not yet taken is held here, and the
// window advertised to the application is the room left of the receive buffer (65,535 bytes, or
// 1 MiB when the SYN offered window scaling, tcp_window.h); data from the proxy is read only
// while the application's window has room (and at most 1 MiB beyond its acknowledgement), so
// a slow reader on either side stops the other side's reads.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/conn.h"
#include "tunstack/packets.h"
#include "tunstack/tcp_window.h"
#include "tunstack/tun_writer.h"

namespace tunstack {

// The names of RFC 793; CLOSE-WAIT is where the application has ended its side and the
// proxy's reply still flows.
enum class tcpState : std::uint8_t {
  CLOSED = 0,
  SYN_RECEIVED = 1,
  ESTABLISHED = 2,
  FIN_WAIT_1 = 3,
  FIN_WAIT_2 = 4,
  CLOSING = 5,
  LAST_ACK = 6,
  TIME_WAIT = 7,
  CLOSE_WAIT = 8,
};

inline constexpr std::size_t kSegmentSize = 1460;
inline constexpr auto kAckDelay = std::chrono::milliseconds(10);
inline constexpr auto kTCPIdleTime = std::chrono::seconds(300);
// While the application's window is full, a probe asks for its acknowledgement after this long,
// then after twice as long each time, up to kMaxProbeDelay.
inline constexpr auto kFirstProbeDelay = std::chrono::milliseconds(200);
inline constexpr auto kMaxProbeDelay = std::chrono::seconds(5);

struct FlowEnds {
  packet::IPv4Address localIP{};  // the application's end
  std::uint16_t localPort = 0;
  packet::IPv4Address remoteIP{};  // the destination it addressed
  std::uint16_t remotePort = 0;
};

class tcpConnTrack final : public platform::Conn, public std::enable_shared_from_this<tcpConnTrack> {
 public:
  // `largestPacket`: the largest packet the device takes; past the MTU, the data the engine
  // sends goes in packets of whole segments up to that size, which the kernel segments.
  tcpConnTrack(asio::any_io_executor ex, std::shared_ptr<TunWriter> writer, std::string id, FlowEnds ends,
               std::size_t largestPacket = kMTU);
  ~tcpConnTrack() override;

  const std::string& id() const { return id_; }
  tcpState state() const { return state_; }
  bool Ended() const { return ended_; }
  // When the last segment came from the application (or the connection started).
  platform::Clock::time_point LastEvent() const { return lastEvent_; }

  // Starts the connection's tasks for its first segment (the SYN): dial the proxy, answer, relay.
  // `onEnd` runs once, when the connection has ended.
  void Start(TCPPacketPtr syn, std::string localSocksAddr, std::function<void()> onEnd);
  // One segment from the application, in the reader's call: the state machine's step.
  void OnSegment(const packet::TCP& tcp);
  // Ends the connection at once; with `sendReset` the application is told by a reset.
  void Abort(bool sendReset);

  // The connection as the relay sees it.
  asio::any_io_executor get_executor() override { return ex_; }
  platform::Task<platform::IoResult> ReadSome(asio::mutable_buffer buffer) override;
  platform::Task<std::error_code> WaitReadable() override;
  platform::Task<platform::IoResult> Write(std::span<const asio::const_buffer> buffers) override;
  using Conn::Write;
  std::error_code SetDeadline(platform::Clock::time_point) override { return {}; }  // the idle timer rules
  std::error_code SetKeepAlive(int) override { return {}; }
  platform::tcp::endpoint LocalAddr() const override;
  platform::tcp::endpoint RemoteAddr() const override;
  // No more reads or writes; a FIN goes to the application unless one went already.
  void Close() override;
  // The FIN: the proxy's side has ended, the application's may go on.
  void CloseWrite() override;

 private:
  static platform::Task<void> Run(std::shared_ptr<tcpConnTrack> self, TCPPacketPtr syn,
                                  std::string localSocksAddr);
  static platform::Task<void> AckLoop(std::shared_ptr<tcpConnTrack> self);
  static platform::Task<void> IdleLoop(std::shared_ptr<tcpConnTrack> self);
  // The persist timer: the engine keeps no copy of what it sent, so when the acknowledgement
  // that would open the window is lost (a full device queue drops it), nothing would ever come
  // again. A probe (an old sequence number, no data) makes the application repeat its
  // acknowledgement and window.
  static platform::Task<void> ProbeLoop(std::shared_ptr<tcpConnTrack> self);
  static platform::Task<void> Drain(std::shared_ptr<tcpConnTrack> self);

  // Builds a segment with the current numbers and queues it.
  void Send(bool syn, bool fin, bool psh, std::span<const std::uint8_t> payload = {});
  void SendProbe();
  void SendAck() { Send(false, false, false); }
  void SendFin();
  void Queue(OutPacket packet);
  void Established(const packet::TCP& tcp);
  void TakeAcknowledgement(const packet::TCP& tcp);
  void TakePayload(const packet::TCP& tcp);
  void AcknowledgeReceived();
  // The room left in the receive buffer, in bytes.
  std::uint32_t ReceiveWindow() const;
  std::int64_t UsableSendWindow() const;
  // Ends the connection's tasks and reports the end once.
  void Finish();
  // Wakes every task waiting for a change (data, window, state, end).
  void Notify() { wake_.cancel(); }
  platform::Task<void> WaitForChange();

  asio::any_io_executor ex_;
  std::shared_ptr<TunWriter> writer_;
  std::string id_;
  FlowEnds ends_;
  std::size_t largestPayload_;  // of one packet the engine sends
  std::function<void()> onEnd_;
  std::shared_ptr<platform::Conn> socks_;  // the proxy side, once dialled

  tcpState state_ = tcpState::CLOSED;
  std::uint32_t nxtSeq_ = 0;     // next sequence number the engine sends
  std::uint32_t rcvNxtSeq_ = 0;  // next sequence number expected from the application
  std::uint32_t lastAck_ = 0;    // the acknowledgement number last sent
  std::uint32_t sndUna_ = 0;     // the application has acknowledged up to here
  TcpWindows windows_;                     // the scales and bounds agreed in the handshake
  std::uint32_t sendWindow_ = kMaxWindow;  // the application's last advertised window, in bytes
  std::uint32_t lastWindow_ = kMaxWindow;  // the window last advertised to the application, in bytes

  std::deque<std::vector<std::uint8_t>> received_;  // in sequence, not yet taken by the relay
  std::size_t receivedBytes_ = 0;
  std::size_t receivedOffset_ = 0;  // taken from the front chunk already

  bool appFin_ = false;    // the application's FIN arrived
  bool finSent_ = false;   // ours went out
  bool closed_ = false;    // the relay is done with this side
  bool ended_ = false;
  std::deque<OutPacket> outbox_;
  bool draining_ = false;

  platform::Clock::time_point lastEvent_;
  asio::steady_timer wake_;
  asio::steady_timer ackTimer_;
  asio::steady_timer idleTimer_;
  asio::steady_timer probeTimer_;
  platform::Clock::duration probeDelay_ = kFirstProbeDelay;
  bool waitingForWindow_ = false;
};

}  // namespace tunstack
