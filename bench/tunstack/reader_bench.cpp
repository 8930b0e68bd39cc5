// The engine's reader: packets read from a device, parsed, filtered and handed to a flow
// handler, with the allocations per packet (the coroutine frames of each read and hand-off come
// from Asio's recycling allocator). Each iteration runs one engine over 10,000 UDP packets;
// building and stopping the engine is counted in the per-packet figures too.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/tunstack/alloc_count.h"
#include "tunstack/tun/errors.h"
#include "tunstack/tun_stack.h"

namespace {

constexpr std::size_t kPacketsPerRun = 10000;

// Hands out the same packet `left` times, then the stop marker.
class LoopDevice final : public tun::Device {
 public:
  LoopDevice(asio::any_io_executor ex, std::vector<std::uint8_t> packet) : ex_(ex), packet_(std::move(packet)) {}
  asio::any_io_executor get_executor() override { return ex_; }
  platform::Task<platform::IoResult> Read(asio::mutable_buffer buffer) override {
    if (left_ == 0) co_return platform::IoResult{tun::Error(tun::Errc::kStopMarker), 0};
    --left_;
    co_return platform::IoResult{{}, asio::buffer_copy(buffer, asio::buffer(packet_))};
  }
  platform::Task<platform::IoResult> Write(asio::const_buffer p) override { co_return platform::IoResult{{}, p.size()}; }
  platform::Task<std::error_code> Close() override { co_return std::error_code{}; }

 private:
  asio::any_io_executor ex_;
  std::vector<std::uint8_t> packet_;
  std::size_t left_ = kPacketsPerRun;
};

class CountingHandler final : public tunstack::UDPTracker {
 public:
  platform::Task<void> Handle(std::span<const std::uint8_t>, const packet::IPv4&, const packet::UDP& udp) override {
    bytes += udp.Payload.size();
    co_return;
  }
  void CloseAll() override {}
  std::size_t Size() const override { return 0; }
  std::size_t bytes = 0;
};

std::vector<std::uint8_t> UDPPacket() {
  std::vector<std::uint8_t> b(1500, 0x61);
  packet::IPv4 ip;
  ip.Version = 4, ip.TTL = 64, ip.Protocol = packet::kProtocolUDP;
  ip.SrcIP = {10, 9, 9, 2}, ip.DstIP = {203, 0, 113, 7};
  ip.Serialize(std::span(b).first(20), 1480);
  b[20] = 0xC3, b[21] = 0x50, b[22] = 0, b[23] = 53, b[24] = 1480 >> 8, b[25] = 1480 & 0xFF;
  return b;
}

void RunOnce(asio::io_context& io, const std::shared_ptr<CountingHandler>& handler) {
  auto stack = tunstack::TunStack::Make(std::make_unique<LoopDevice>(io.get_executor(), UDPPacket()), "127.0.0.1:1080", {}, true, false);
  stack->SetTrackers({nullptr, handler});
  asio::co_spawn(io, stack->Run(), asio::detached);
  io.restart();
  io.poll();  // the reader runs until the device has no more packets
  asio::co_spawn(io, stack->Stop(), asio::detached);
  io.restart();
  io.run();
}

void BM_ReaderDispatch(benchmark::State& state) {
  asio::io_context io;
  auto handler = std::make_shared<CountingHandler>();
  RunOnce(io, handler);  // warm the allocator caches
  std::uint64_t before = benchalloc::Allocations();
  for (auto _ : state) RunOnce(io, handler);
  double packets = static_cast<double>(state.iterations() * kPacketsPerRun);
  state.counters["allocs/packet"] = benchmark::Counter(static_cast<double>(benchalloc::Allocations() - before) / packets);
  state.counters["ns/packet"] = benchmark::Counter(packets, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (handler->bytes == 0) state.SkipWithError("no packet reached the handler");
}
BENCHMARK(BM_ReaderDispatch)->Unit(benchmark::kMillisecond);

}  // namespace
