// The VPN engine's TCP state machine fed segment sequences: the tracker (a SYN makes a
// connection, anything else for an unknown one is reset) and each connection's steps, with the
// local SOCKS5 proxy an in-memory connection that agrees to the CONNECT (or refuses it) and
// then sends some data and ends.
//
// The input: the proxy's reply code, its data (units of 512 bytes), the SYN's window; then
// segments, each a flags byte (bits 0-4: SYN, ACK, FIN, RST, PSH; bit 5: from a second
// application port), the sequence number as an offset from the application's initial one, the
// acknowledgement number, the window, a payload length byte and the payload. The loop is run
// until nothing is ready after each segment; timers never fire (each execution ends before
// them), and at the end every connection is closed and the loop must run dry.
#include <deque>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tests/support/memory_conn.h"
#include "tunstack/build.h"
#include "tunstack/local_socks.h"
#include "tunstack/tcp_tracker.h"

namespace {

constexpr packet::IPv4Address kApp = {10, 9, 9, 2};
constexpr packet::IPv4Address kFar = {203, 0, 113, 7};
constexpr std::uint32_t kAppISS = 0xfffff000;  // near the wrap, where sequence arithmetic errs

struct Proxy {
  std::uint8_t rep = 0;
  std::size_t bytes = 0;
};

// Takes what the engine writes to the device and checks that it parses.
platform::Task<void> Collect(std::shared_ptr<tunstack::TunWriter> writer) {
  while (auto p = co_await writer->Receive()) {
    auto wire = tunstack::WireOf(*p);
    packet::IPv4 ip;
    packet::TCP tcp;
    if (packet::ParseIPv4(wire, ip) || packet::ParseTCP(ip.Payload, tcp)) __builtin_trap();
  }
}

// One segment from the application, kept alive for the whole execution.
void Segment(asio::io_context& io, tunstack::TcpTracker& tracker,
             std::deque<std::vector<std::uint8_t>>& kept, std::uint8_t flags, std::uint32_t seq,
             std::uint32_t ack, std::uint16_t window, std::span<const std::uint8_t> payload) {
  tunstack::tcpPacket p;
  p.ip.Version = 4, p.ip.TTL = 64, p.ip.Protocol = packet::kProtocolTCP;
  p.ip.SrcIP = kApp, p.ip.DstIP = kFar;
  p.tcp.SrcPort = (flags & 32) ? 50001 : 50000, p.tcp.DstPort = 443;
  p.tcp.SYN = flags & 1, p.tcp.ACK = flags & 2, p.tcp.FIN = flags & 4, p.tcp.RST = flags & 8;
  p.tcp.PSH = flags & 16;
  p.tcp.Seq = seq, p.tcp.Ack = ack, p.tcp.Window = window;
  p.tcp.Payload = payload;
  if (tunstack::packTCP(p)) return;
  kept.emplace_back(p.wire.begin(), p.wire.end());
  auto ip = std::make_shared<packet::IPv4>();
  auto tcp = std::make_shared<packet::TCP>();
  if (packet::ParseIPv4(kept.back(), *ip) || packet::ParseTCP(ip->Payload, *tcp)) return;
  auto handle = [](std::shared_ptr<tunstack::TcpTracker> t, std::span<const std::uint8_t> raw,
                   std::shared_ptr<packet::IPv4> ip,
                   std::shared_ptr<packet::TCP> tcp) -> platform::Task<void> {
    co_await t->Handle(raw, *ip, *tcp);
  };
  asio::co_spawn(io, handle(tracker.shared_from_this(), kept.back(), ip, tcp), asio::detached);
  io.restart();
  io.poll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  Proxy proxy{in.Byte(), std::size_t{in.Byte()} * 512};
  std::uint16_t synWindow = in.U16();

  asio::io_context io;
  tunstack::SetLocalSocksDialForTesting(
      [&](std::string_view, std::unique_ptr<minisocks::SocksConn>& out) -> platform::Task<std::error_code> {
        std::string input = {5, char(proxy.rep), 0, 1, 0, 0, 0, 0, 0, 0};
        input.append(proxy.bytes, 'x');
        out = std::make_unique<minisocks::SocksConn>(
            std::make_unique<testsupport::MemoryConn>(input, io.get_executor()), std::chrono::seconds(1));
        co_return std::error_code{};
      });
  auto writer = std::make_shared<tunstack::TunWriter>(io.get_executor());
  auto tracker = std::make_shared<tunstack::TcpTracker>(io.get_executor(), writer, "127.0.0.1:1", 4);
  asio::co_spawn(io, Collect(writer), asio::detached);

  std::deque<std::vector<std::uint8_t>> kept;
  Segment(io, *tracker, kept, 1, kAppISS, 0, synWindow, {});
  while (!in.Empty()) {
    std::uint8_t flags = in.Byte();
    std::uint32_t seq = kAppISS + in.U32();
    std::uint32_t ack = in.U32();
    std::uint16_t window = in.U16();
    auto payload = in.Take(in.Byte());
    Segment(io, *tracker, kept, flags, seq, ack, window, payload);
  }
  tracker->CloseAll();
  writer->Close();
  io.restart();
  io.run();
  tunstack::SetLocalSocksDialForTesting({});
  return 0;
}
