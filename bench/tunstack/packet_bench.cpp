// The engine's per-packet work: parsing a 1500-byte TCP packet with both checksums verified,
// building a 1460-byte segment with packTCP, splitting a 3000-byte datagram into fragments. Each
// reports ns per operation and the heap allocations one operation makes once the pools are
// warm ("allocs/op", counted by the replaced operator new of this binary).
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "bench/tunstack/alloc_count.h"
#include "tunstack/build.h"
#include "tunstack/packet/tcp.h"

namespace {

constexpr packet::IPv4Address kApp = {10, 9, 9, 2};
constexpr packet::IPv4Address kRemote = {203, 0, 113, 7};

void FillSegment(tunstack::tcpPacket& p, std::span<const std::uint8_t> payload) {
  p.ip.Version = 4;
  p.ip.Id = packet::NextIPID();
  p.ip.TTL = 64;
  p.ip.Protocol = packet::kProtocolTCP;
  p.ip.SrcIP = kRemote;
  p.ip.DstIP = kApp;
  p.tcp.SrcPort = 443;
  p.tcp.DstPort = 51000;
  p.tcp.Seq = 1000;
  p.tcp.Ack = 2000;
  p.tcp.ACK = true;
  p.tcp.PSH = true;
  p.tcp.Window = 65535;
  p.tcp.Payload = payload;
}

// Runs `op` once to warm the pools, then times it and reports allocations per operation.
template <typename Op>
void Measure(benchmark::State& state, Op op) {
  op();
  std::uint64_t before = benchalloc::Allocations();
  for (auto _ : state) op();
  std::uint64_t made = benchalloc::Allocations() - before;
  state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}

void BM_ParseAndChecksum1500(benchmark::State& state) {
  std::vector<std::uint8_t> payload(tunstack::kMaxSegmentPayload, 0x61);
  tunstack::TCPPacketPtr built = tunstack::newTCPPacket();
  FillSegment(*built, payload);
  if (tunstack::packTCP(*built)) {
    state.SkipWithError("packTCP failed");
    return;
  }
  std::vector<std::uint8_t> wire(built->wire.begin(), built->wire.end());
  packet::IPv4 ip;
  packet::TCP tcp;
  bool valid = true;
  Measure(state, [&] {
    if (packet::ParseIPv4(wire, ip) || packet::ParseTCP(ip.Payload, tcp)) valid = false;
    std::array<std::uint8_t, packet::kPseudoHeaderSize> pseudo;
    ip.PseudoHeader(pseudo, ip.Protocol, static_cast<std::uint16_t>(ip.Payload.size()));
    std::uint16_t header_sum = packet::Checksum({packet::Bytes(wire).first(20)});
    std::uint16_t segment_sum = packet::Checksum({pseudo, ip.Payload});
    valid = valid && header_sum == 0 && segment_sum == 0;
    benchmark::DoNotOptimize(tcp.Payload.data());
  });
  if (!valid) state.SkipWithError("a checksum did not verify");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1500);
}
BENCHMARK(BM_ParseAndChecksum1500);

void BM_PackTCP1460(benchmark::State& state) {
  std::vector<std::uint8_t> payload(tunstack::kMaxSegmentPayload, 0x62);
  Measure(state, [&] {
    tunstack::TCPPacketPtr p = tunstack::newTCPPacket();
    FillSegment(*p, payload);
    tunstack::packTCP(*p);
    benchmark::DoNotOptimize(p->wire.data());
  });  // each packet goes back to its pool here, as after the writer has written it
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1500);
}
BENCHMARK(BM_PackTCP1460);

void BM_Checksum1500(benchmark::State& state) {
  std::vector<std::uint8_t> data(1500, 0x5A);
  Measure(state, [&] { benchmark::DoNotOptimize(packet::Checksum({packet::Bytes(data)})); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1500);
}
BENCHMARK(BM_Checksum1500);

void BM_GenFragments3000(benchmark::State& state) {
  std::vector<std::uint8_t> data(3000, 0x63);
  packet::IPv4 ip;
  ip.Id = 1;
  ip.TTL = 64;
  ip.Protocol = packet::kProtocolUDP;
  ip.SrcIP = kRemote;
  ip.DstIP = kApp;
  std::vector<tunstack::IPPacketPtr> out;
  out.reserve(3);
  Measure(state, [&] {
    tunstack::genFragments(ip, 0, data, out);
    out.clear();
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3000);
}
BENCHMARK(BM_GenFragments3000);

}  // namespace
