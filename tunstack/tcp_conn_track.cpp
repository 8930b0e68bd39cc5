#include "tunstack/tcp_conn_track.h"

#include <algorithm>
#include <cstring>

#include "platform/relay.h"
#include "tunstack/build.h"
#include "tunstack/conn_id.h"
#include "tunstack/local_socks.h"
#include "tunstack/minisocks/messages.h"

namespace tunstack {
namespace {

// Two full segments unacknowledged are acknowledged at once, as TCP stacks do; fewer wait for
// the 10 ms timer or ride on the next data segment.
constexpr std::uint32_t kAckAtOnce = 2 * kSegmentSize;
constexpr int kDialAttempts = 2;

// The maximum segment size option of the SYN-ACK: kind 2, length 4, 1460.
constexpr std::uint8_t kMSSOption[] = {0x05, 0xB4};
// The window scale option, when the SYN offered one: kind 3, length 3, the engine's shift (after
// a no-operation byte, so that the header stays a multiple of four).
constexpr std::uint8_t kShiftOption[] = {kEngineWindowShift};

asio::ip::address_v4 Address(const packet::IPv4Address& a) { return asio::ip::address_v4(a); }

// Whole segments, as many as a packet of `largestPacket` bytes holds (one at least).
std::size_t LargestPayload(std::size_t largestPacket) {
  std::size_t headers = 20 + 20;
  std::size_t segments = largestPacket > headers ? (largestPacket - headers) / kSegmentSize : 0;
  return std::max<std::size_t>(segments, 1) * kSegmentSize;
}

// `a` comes after `b` in sequence space.
bool After(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

}  // namespace

tcpConnTrack::tcpConnTrack(asio::any_io_executor ex, std::shared_ptr<TunWriter> writer, std::string id,
                           FlowEnds ends, std::size_t largestPacket)
    : ex_(ex),
      writer_(std::move(writer)),
      id_(std::move(id)),
      ends_(ends),
      largestPayload_(LargestPayload(largestPacket)),
      lastEvent_(platform::Clock::now()),
      wake_(ex, platform::Clock::time_point::max()),
      ackTimer_(ex, platform::Clock::time_point::max()),
      idleTimer_(ex),
      probeTimer_(ex, platform::Clock::time_point::max()) {}

tcpConnTrack::~tcpConnTrack() = default;

void tcpConnTrack::Start(TCPPacketPtr syn, std::string localSocksAddr, std::function<void()> onEnd) {
  onEnd_ = std::move(onEnd);
  auto self = shared_from_this();
  asio::co_spawn(ex_, Run(self, std::move(syn), std::move(localSocksAddr)), asio::detached);
  asio::co_spawn(ex_, IdleLoop(self), asio::detached);
  asio::co_spawn(ex_, AckLoop(self), asio::detached);
  asio::co_spawn(ex_, ProbeLoop(self), asio::detached);
}

platform::Task<void> tcpConnTrack::Run(std::shared_ptr<tcpConnTrack> self, TCPPacketPtr syn,
                                       std::string localSocksAddr) {
  // Two attempts to reach the proxy; segments that come meanwhile (a repeated SYN) are dropped.
  std::unique_ptr<minisocks::SocksConn> socks;
  for (int attempt = 0; attempt < kDialAttempts && !socks && !self->ended_; ++attempt) {
    if (co_await dialLocalSocks(localSocksAddr, socks)) socks.reset();
  }
  if (self->ended_) co_return;
  if (!socks) {
    self->Queue(rstByPacket(*syn));
    self->Finish();
    co_return;
  }
  socks->SetDeadline({});
  self->socks_ = std::move(socks);

  self->rcvNxtSeq_ = syn->tcp.Seq + 1;
  self->nxtSeq_ = 1;
  self->sndUna_ = 1;
  self->windows_ = NegotiateWindows(syn->tcp);
  self->sendWindow_ = syn->tcp.Window;  // a SYN's window is never scaled
  syn.reset();
  self->Send(true, false, false);
  self->state_ = tcpState::SYN_RECEIVED;

  // The CONNECT goes out once the application has completed the handshake.
  while (!self->ended_ && self->state_ == tcpState::SYN_RECEIVED) co_await self->WaitForChange();
  if (self->ended_) co_return;

  platform::Conn& proxy = *self->socks_;
  minisocks::SocksRequest request{1, 1, dottedIP(self->ends_.remoteIP), self->ends_.remotePort};
  bool connected = false;
  if (auto w = co_await minisocks::WriteSocksRequest(proxy, request); !w.error) {
    auto r = co_await minisocks::ReadSocksReply(proxy);
    connected = !r.ec && r.reply.Rep == 0;
  }
  if (connected && !self->ended_) {
    co_await platform::RelayConns(*self, proxy, {});
  } else {
    // Refused or failed: the application sees an established connection that ends.
    proxy.Close();
    self->Close();
  }
  // The relay is done; the state machine finishes the exchange of FINs (or the idle timer ends it).
  while (!self->ended_) co_await self->WaitForChange();
}

platform::Task<void> tcpConnTrack::AckLoop(std::shared_ptr<tcpConnTrack> self) {
  while (!self->ended_) {
    co_await self->ackTimer_.async_wait(platform::use_tuple);
    if (self->ended_) break;
    if (self->ackTimer_.expiry() > platform::Clock::now()) continue;  // moved meanwhile
    self->ackTimer_.expires_at(platform::Clock::time_point::max());
    if (self->lastAck_ != self->rcvNxtSeq_) self->SendAck();
  }
}

platform::Task<void> tcpConnTrack::ProbeLoop(std::shared_ptr<tcpConnTrack> self) {
  while (!self->ended_) {
    co_await self->probeTimer_.async_wait(platform::use_tuple);
    if (self->ended_) break;
    if (self->probeTimer_.expiry() > platform::Clock::now()) continue;  // moved meanwhile
    if (!self->waitingForWindow_) {
      self->probeTimer_.expires_at(platform::Clock::time_point::max());
      continue;
    }
    self->SendProbe();
    self->probeDelay_ = std::min<platform::Clock::duration>(self->probeDelay_ * 2, kMaxProbeDelay);
    self->probeTimer_.expires_after(self->probeDelay_);
  }
}

platform::Task<void> tcpConnTrack::IdleLoop(std::shared_ptr<tcpConnTrack> self) {
  while (!self->ended_) {
    auto deadline = self->lastEvent_ + kTCPIdleTime;
    if (platform::Clock::now() >= deadline) {
      self->Abort(false);  // forgotten silently; a later segment is answered with a reset
      break;
    }
    self->idleTimer_.expires_at(deadline);
    co_await self->idleTimer_.async_wait(platform::use_tuple);
  }
}

platform::Task<void> tcpConnTrack::WaitForChange() {
  // The timer never expires (moving its expiry would wake the other waiters): Notify cancels
  // every wait, and each waiter looks again at what it waits for.
  co_await wake_.async_wait(platform::use_tuple);
}

void tcpConnTrack::Queue(OutPacket packet) {
  if (outbox_.empty() && writer_->TrySend(packet)) return;
  outbox_.push_back(std::move(packet));
  if (!draining_) {
    draining_ = true;
    asio::co_spawn(ex_, Drain(shared_from_this()), asio::detached);
  }
}

platform::Task<void> tcpConnTrack::Drain(std::shared_ptr<tcpConnTrack> self) {
  while (!self->outbox_.empty()) {
    OutPacket packet = std::move(self->outbox_.front());
    self->outbox_.pop_front();
    if (!co_await self->writer_->Send(std::move(packet))) {
      self->outbox_.clear();  // the engine is stopping
      break;
    }
  }
  self->draining_ = false;
  self->Notify();
}

std::uint32_t tcpConnTrack::ReceiveWindow() const {
  auto buffer = windows_.receiveBuffer;
  return buffer - static_cast<std::uint32_t>(std::min<std::size_t>(receivedBytes_, buffer));
}

std::int64_t tcpConnTrack::UsableSendWindow() const {
  auto window = std::min(sendWindow_, windows_.inFlight);
  return static_cast<std::int64_t>(window) - static_cast<std::int64_t>(nxtSeq_ - sndUna_);
}

void tcpConnTrack::Send(bool syn, bool fin, bool psh, std::span<const std::uint8_t> payload) {
  TCPPacketPtr p = newTCPPacket();
  p->ip.Version = 4;
  p->ip.Id = packet::NextIPID();
  p->ip.SrcIP = ends_.remoteIP;
  p->ip.DstIP = ends_.localIP;
  p->ip.TTL = 64;
  p->ip.Protocol = packet::kProtocolTCP;
  p->tcp.SrcPort = ends_.remotePort;
  p->tcp.DstPort = ends_.localPort;
  p->tcp.Seq = nxtSeq_;
  p->tcp.Ack = rcvNxtSeq_;
  p->tcp.ACK = true;
  p->tcp.SYN = syn;
  p->tcp.FIN = fin;
  p->tcp.PSH = psh;
  if (syn) {
    // The SYN-ACK's own window is never scaled.
    lastWindow_ = std::min(ReceiveWindow(), kMaxWindow);
    p->tcp.Window = static_cast<std::uint16_t>(lastWindow_);
    p->tcp.Options.push_back({2, 4, kMSSOption});
    if (windows_.Scaled()) {
      p->tcp.Options.push_back({packet::kNoOperation, 1, {}});
      p->tcp.Options.push_back({kWindowScaleOption, 3, kShiftOption});
    }
  } else {
    p->tcp.Window = windows_.Field(ReceiveWindow());
    lastWindow_ = std::uint32_t{p->tcp.Window} << windows_.receiveShift;
  }
  p->tcp.Payload = payload;
  packTCP(*p);  // the payload is at most largestPayload_: it fits
  lastAck_ = rcvNxtSeq_;
  nxtSeq_ += static_cast<std::uint32_t>(payload.size()) + (syn ? 1 : 0) + (fin ? 1 : 0);
  Queue(std::move(p));
}

void tcpConnTrack::SendProbe() {
  // One before the next sequence number: already sent, so the application answers with what it
  // has received and its window, and keeps nothing.
  nxtSeq_ -= 1;
  Send(false, false, false);
  nxtSeq_ += 1;
}

void tcpConnTrack::SendFin() {
  if (finSent_ || ended_) return;
  finSent_ = true;
  Send(false, true, false);
}

void tcpConnTrack::OnSegment(const packet::TCP& tcp) {
  lastEvent_ = platform::Clock::now();
  if (ended_) return;
  switch (state_) {
    case tcpState::CLOSED:
      return;  // still dialling the proxy: the SYN is being answered
    case tcpState::SYN_RECEIVED: {
      bool valid = tcp.Seq == rcvNxtSeq_ && tcp.Ack == nxtSeq_;
      if (!valid) {
        if (!tcp.RST) {
          Queue(rst(ends_.localIP, ends_.remoteIP, ends_.localPort, ends_.remotePort, tcp.Seq, tcp.Ack,
                    tcp.Payload.size()));
        }
        return;
      }
      if (tcp.RST) return Finish();
      if (!tcp.ACK) return;
      state_ = tcpState::ESTABLISHED;
      Notify();
      return Established(tcp);
    }
    case tcpState::TIME_WAIT:
      return;
    default:
      return Established(tcp);
  }
}

// Every state after the handshake: acknowledgements, payload, FINs.
void tcpConnTrack::Established(const packet::TCP& tcp) {
  if (tcp.Seq != rcvNxtSeq_) {
    // Out of order or repeated: not kept; the current acknowledgement is repeated.
    if (!tcp.RST && (!tcp.Payload.empty() || tcp.FIN)) SendAck();
    return;
  }
  if (tcp.RST) return Finish();
  if (!tcp.ACK) return;
  TakeAcknowledgement(tcp);
  bool finAcked = finSent_ && tcp.Ack == nxtSeq_;
  TakePayload(tcp);

  bool fin = tcp.FIN && !appFin_;
  if (fin) {
    appFin_ = true;
    rcvNxtSeq_ += 1;
    Notify();  // the relay reads the end once it has taken what came before
  }
  switch (state_) {
    case tcpState::ESTABLISHED:
      if (fin) state_ = tcpState::CLOSE_WAIT;
      break;
    case tcpState::FIN_WAIT_1:
      if (fin && finAcked) {
        SendAck();
        return Finish();  // TIME-WAIT: nothing is kept for it
      }
      if (fin) state_ = tcpState::CLOSING;
      else if (finAcked) state_ = tcpState::FIN_WAIT_2;
      break;
    case tcpState::FIN_WAIT_2:
      if (fin) {
        SendAck();
        return Finish();
      }
      break;
    case tcpState::CLOSING:
    case tcpState::LAST_ACK:
      if (finAcked) return Finish();
      break;
    default:
      break;
  }
  if (fin) SendAck();
  else AcknowledgeReceived();
}

void tcpConnTrack::TakeAcknowledgement(const packet::TCP& tcp) {
  // Only an acknowledgement of something sent moves the left edge; the window always counts.
  std::int64_t before = UsableSendWindow();
  if (After(tcp.Ack, sndUna_) && !After(tcp.Ack, nxtSeq_)) {
    sndUna_ = tcp.Ack;
    probeDelay_ = kFirstProbeDelay;
  }
  sendWindow_ = windows_.SendWindow(tcp.Window);
  if (UsableSendWindow() > before) Notify();
}

void tcpConnTrack::TakePayload(const packet::TCP& tcp) {
  if (tcp.Payload.empty() || appFin_) return;
  std::size_t take = tcp.Payload.size();
  if (!closed_) {
    // Beyond the advertised window nothing is kept; the application sends it again.
    take = std::min<std::size_t>(take, ReceiveWindow());
    if (take == 0) {
      SendAck();
      return;
    }
    received_.emplace_back(tcp.Payload.begin(), tcp.Payload.begin() + static_cast<std::ptrdiff_t>(take));
    receivedBytes_ += take;
    Notify();
  }
  // After the relay is done the application's bytes are acknowledged and dropped.
  rcvNxtSeq_ += static_cast<std::uint32_t>(take);
}

void tcpConnTrack::AcknowledgeReceived() {
  if (lastAck_ == rcvNxtSeq_) return;
  if (rcvNxtSeq_ - lastAck_ >= kAckAtOnce) {
    SendAck();
  } else if (ackTimer_.expiry() == platform::Clock::time_point::max()) {
    ackTimer_.expires_after(kAckDelay);
  }
}

platform::Task<std::error_code> tcpConnTrack::WaitReadable() {
  auto self = shared_from_this();
  while (!ended_ && !closed_ && receivedBytes_ == 0 && !appFin_) co_await WaitForChange();
  co_return std::error_code{};
}

platform::Task<platform::IoResult> tcpConnTrack::ReadSome(asio::mutable_buffer buffer) {
  auto self = shared_from_this();
  while (!ended_ && !closed_ && receivedBytes_ == 0 && !appFin_) co_await WaitForChange();
  if (ended_ || closed_) co_return platform::IoResult{asio::error::operation_aborted, 0};
  if (receivedBytes_ == 0) co_return platform::IoResult{asio::error::eof, 0};

  auto* out = static_cast<std::uint8_t*>(buffer.data());
  std::size_t n = 0;
  while (n < buffer.size() && !received_.empty()) {
    auto& front = received_.front();
    std::size_t k = std::min(buffer.size() - n, front.size() - receivedOffset_);
    std::memcpy(out + n, front.data() + receivedOffset_, k);
    n += k;
    receivedOffset_ += k;
    if (receivedOffset_ == front.size()) {
      received_.pop_front();
      receivedOffset_ = 0;
    }
  }
  receivedBytes_ -= n;
  // A window that reopens from below one segment is announced at once: the application may be
  // waiting for it.
  if (lastWindow_ < kSegmentSize && ReceiveWindow() >= kSegmentSize) {
    SendAck();
  } else if (windows_.Scaled() && lastWindow_ < windows_.receiveBuffer / 2 &&
             ReceiveWindow() >= windows_.receiveBuffer / 2) {
    // A scaled window that has opened past half the buffer is announced at once too: with room
    // for many segments the application should not wait for the next acknowledgement to use it.
    SendAck();
  }
  co_return platform::IoResult{{}, n};
}

platform::Task<platform::IoResult> tcpConnTrack::Write(std::span<const asio::const_buffer> buffers) {
  auto self = shared_from_this();
  std::size_t written = 0;
  for (const auto& b : buffers) {
    auto data = std::span(static_cast<const std::uint8_t*>(b.data()), b.size());
    while (!data.empty()) {
      while (!ended_ && !closed_ && !finSent_ && (UsableSendWindow() <= 0 || draining_)) {
        waitingForWindow_ = UsableSendWindow() <= 0;
        if (waitingForWindow_ && probeTimer_.expiry() == platform::Clock::time_point::max()) {
          probeTimer_.expires_after(probeDelay_);
        }
        co_await WaitForChange();
      }
      waitingForWindow_ = false;
      if (ended_ || closed_ || finSent_) co_return platform::IoResult{asio::error::broken_pipe, written};
      std::size_t n = std::min({data.size(), largestPayload_, static_cast<std::size_t>(UsableSendWindow())});
      lastEvent_ = platform::Clock::now();
      Send(false, false, true, data.first(n));
      data = data.subspan(n);
      written += n;
    }
  }
  co_return platform::IoResult{{}, written};
}

platform::tcp::endpoint tcpConnTrack::LocalAddr() const {
  return {Address(ends_.remoteIP), ends_.remotePort};
}

platform::tcp::endpoint tcpConnTrack::RemoteAddr() const {
  return {Address(ends_.localIP), ends_.localPort};
}

void tcpConnTrack::CloseWrite() {
  if (ended_ || finSent_) return;
  SendFin();
  state_ = state_ == tcpState::CLOSE_WAIT ? tcpState::LAST_ACK : tcpState::FIN_WAIT_1;
}

void tcpConnTrack::Close() {
  if (closed_) return;
  CloseWrite();
  closed_ = true;
  received_.clear();
  receivedBytes_ = 0;
  receivedOffset_ = 0;
  Notify();
}

void tcpConnTrack::Abort(bool sendReset) {
  if (ended_) return;
  if (sendReset && state_ != tcpState::CLOSED) {
    // (rst acknowledges one past the number it is given)
    Queue(rst(ends_.localIP, ends_.remoteIP, ends_.localPort, ends_.remotePort, rcvNxtSeq_ - 1, nxtSeq_, 0));
  }
  Finish();
}

void tcpConnTrack::Finish() {
  if (ended_) return;
  ended_ = true;
  if (socks_) socks_->Close();
  received_.clear();
  receivedBytes_ = 0;
  wake_.cancel();
  ackTimer_.cancel();
  idleTimer_.cancel();
  probeTimer_.cancel();
  if (auto onEnd = std::move(onEnd_)) onEnd();
}

}  // namespace tunstack
