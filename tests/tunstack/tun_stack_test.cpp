// The engine's reader and writer over an in-memory device: what reaches the trackers, the
// order of writes, a full write queue that makes senders wait, and Stop.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tunstack/build.h"
#include "tunstack/conn_id.h"
#include "tunstack/tun/errors.h"
#include "tunstack/tun_stack.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Channel = asio::experimental::concurrent_channel<void(std::error_code, Bytes)>;

// Reads come from a channel; Close closes it, which ends a pending read with the stop marker.
class MemoryDevice final : public tun::Device {
 public:
  explicit MemoryDevice(asio::any_io_executor ex) : ex_(ex), input_(ex, 100) {}
  asio::any_io_executor get_executor() override { return ex_; }

  platform::Task<platform::IoResult> Read(asio::mutable_buffer buffer) override {
    auto [ec, bytes] = co_await input_.async_receive(platform::use_tuple);
    if (ec) co_return platform::IoResult{tun::Error(tun::Errc::kStopMarker), 0};
    std::size_t n = asio::buffer_copy(buffer, asio::buffer(bytes));
    co_return platform::IoResult{{}, n};
  }
  platform::Task<platform::IoResult> Write(asio::const_buffer packet) override {
    auto p = static_cast<const std::uint8_t*>(packet.data());
    written.emplace_back(p, p + packet.size());
    co_return platform::IoResult{{}, packet.size()};
  }
  platform::Task<std::error_code> Close() override {
    input_.close();
    co_return std::error_code{};
  }
  void Feed(Bytes packet) { input_.try_send(std::error_code{}, std::move(packet)); }

  std::vector<Bytes> written;

 private:
  asio::any_io_executor ex_;
  Channel input_;
};

struct Seen {
  std::string kind;
  std::string id;
  std::size_t payload;
};

template <typename Transport>
class RecordingTracker final : public tunstack::FlowTracker<Transport> {
 public:
  RecordingTracker(std::string kind, std::vector<Seen>& seen) : kind_(std::move(kind)), seen_(seen) {}
  platform::Task<void> Handle(std::span<const std::uint8_t>, const packet::IPv4& ip, const Transport& t) override {
    seen_.push_back({kind_, tunstack::tcpConnID(ip, t), t.Payload.size()});
    if (hold) co_await hold->async_receive(platform::use_tuple);
    co_return;
  }
  void CloseAll() override { closed_all = true; }
  std::size_t Size() const override { return 0; }

  bool closed_all = false;
  // When set, Handle waits for a message on it before it returns.
  std::shared_ptr<asio::experimental::concurrent_channel<void(std::error_code, bool)>> hold;

 private:
  std::string kind_;
  std::vector<Seen>& seen_;
};

struct Recorders {
  std::vector<Seen> seen;
  std::shared_ptr<RecordingTracker<packet::TCP>> tcp = std::make_shared<RecordingTracker<packet::TCP>>("tcp", seen);
  std::shared_ptr<RecordingTracker<packet::UDP>> udp = std::make_shared<RecordingTracker<packet::UDP>>("udp", seen);
  tunstack::FlowTrackers trackers() { return {tcp, udp}; }
};

constexpr packet::IPv4Address kApp = {10, 9, 9, 2};

// One IPv4 packet from the application to `dst` carrying `transport` bytes.
Bytes Packet(packet::IPv4Address dst, std::uint8_t protocol, const Bytes& transport, std::uint16_t id = 1) {
  packet::IPv4 ip;
  ip.Version = 4;
  ip.Id = id;
  ip.TTL = 64;
  ip.Protocol = protocol;
  ip.SrcIP = kApp;
  ip.DstIP = dst;
  Bytes b(20 + transport.size());
  EXPECT_FALSE(ip.Serialize(std::span(b).first(20), transport.size()));
  std::copy(transport.begin(), transport.end(), b.begin() + 20);
  // the transport checksum, where the header is long enough to hold one
  std::size_t at = protocol == 6 ? 16 : 6;
  if ((protocol == 6 && transport.size() >= 20) || (protocol == 17 && transport.size() >= 8)) {
    b[20 + at] = b[20 + at + 1] = 0;
    std::uint8_t pseudo[12];
    EXPECT_FALSE(ip.PseudoHeader(pseudo, protocol, static_cast<std::uint16_t>(transport.size())));
    std::uint16_t sum = packet::Checksum({packet::Bytes(pseudo), std::span(b).subspan(20)});
    b[20 + at] = static_cast<std::uint8_t>(sum >> 8), b[20 + at + 1] = static_cast<std::uint8_t>(sum);
  }
  return b;
}

// The same packet with one bit of byte `at` flipped.
Bytes Damaged(Bytes b, std::size_t at) {
  b[at] ^= 0x10;
  return b;
}

Bytes UDPBytes(std::uint16_t dst_port, std::size_t payload) {
  Bytes b(8 + payload, 0x61);
  b[0] = 0xC3, b[1] = 0x50, b[2] = static_cast<std::uint8_t>(dst_port >> 8), b[3] = static_cast<std::uint8_t>(dst_port);
  b[4] = static_cast<std::uint8_t>((8 + payload) >> 8), b[5] = static_cast<std::uint8_t>(8 + payload);
  return b;
}

Bytes TCPBytes(std::uint16_t dst_port) {
  Bytes b(20, 0);
  b[0] = 0xC3, b[1] = 0x50, b[2] = static_cast<std::uint8_t>(dst_port >> 8), b[3] = static_cast<std::uint8_t>(dst_port);
  b[12] = 5 << 4;
  b[13] = 0x02;
  return b;
}

// Runs ready handlers until nothing is left to run.
void Settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

TEST(TunStack, ReaderHandsTCPAndUDPToTheHandlerAndDropsTheRest) {
  asio::io_context io;
  auto dev = std::make_unique<MemoryDevice>(io.get_executor());
  MemoryDevice& device = *dev;
  auto stack = tunstack::TunStack::Make(std::move(dev), "127.0.0.1:1080", {"8.8.8.8"}, true, true);
  Recorders rec;
  stack->SetTrackers(rec.trackers());
  bool ended = false;
  asio::co_spawn(io, stack->Run(), [&](std::exception_ptr) { ended = true; });

  device.Feed(Packet({8, 8, 8, 8}, 17, UDPBytes(53, 5)));
  device.Feed(Packet({1, 1, 1, 1}, 6, TCPBytes(443)));
  device.Feed(Packet({192, 168, 1, 1}, 6, TCPBytes(80)));
  device.Feed(Packet({192, 168, 0, 5}, 17, UDPBytes(53, 5)));  // private: dropped
  device.Feed(Packet({10, 1, 2, 3}, 6, TCPBytes(443)));          // private: dropped
  device.Feed(Packet({8, 8, 8, 8}, 1, Bytes(8)));                // ICMP: dropped
  device.Feed(Packet({8, 8, 8, 8}, 6, Bytes(10)));               // bad TCP: dropped
  device.Feed(Bytes(12, 0x45));                                  // bad IPv4: dropped
  device.Feed(Damaged(Packet({1, 1, 1, 1}, 6, TCPBytes(443)), 10));  // IPv4 checksum: dropped
  device.Feed(Damaged(Packet({1, 1, 1, 1}, 6, TCPBytes(443)), 24));  // TCP checksum: dropped
  device.Feed(Damaged(Packet({8, 8, 8, 8}, 17, UDPBytes(53, 5)), 29));  // UDP checksum: dropped
  // a 3000-byte UDP datagram in three fragments
  packet::IPv4 ip;
  ip.Id = 99, ip.TTL = 64, ip.Protocol = 17, ip.SrcIP = kApp, ip.DstIP = {9, 9, 9, 9};
  Bytes datagram = UDPBytes(5000, 2992);
  datagram[6] = datagram[7] = 0;  // no checksum
  std::vector<tunstack::IPPacketPtr> fragments;
  ASSERT_FALSE(tunstack::genFragments(ip, 0, datagram, fragments));
  for (auto& f : fragments) device.Feed(Bytes(f->wire.begin(), f->wire.end()));
  Settle(io);

  ASSERT_EQ(rec.seen.size(), 4u);
  EXPECT_EQ(rec.seen[0].kind, "udp");
  EXPECT_EQ(rec.seen[0].id, "10.9.9.2|50000|8.8.8.8|53");
  EXPECT_EQ(rec.seen[0].payload, 5u);
  EXPECT_EQ(rec.seen[1].id, "10.9.9.2|50000|1.1.1.1|443");
  EXPECT_EQ(rec.seen[2].id, "10.9.9.2|50000|192.168.1.1|80");
  EXPECT_EQ(rec.seen[3].id, "10.9.9.2|50000|9.9.9.9|5000");
  EXPECT_EQ(rec.seen[3].payload, 2992u);

  asio::co_spawn(io, stack->Stop(), asio::detached);
  Settle(io);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(rec.tcp->closed_all);
  EXPECT_TRUE(rec.udp->closed_all);
}

TEST(TunStack, AFullWriteQueueMakesTheSenderWaitAndLosesNothing) {
  asio::io_context io;
  auto dev = std::make_unique<MemoryDevice>(io.get_executor());
  MemoryDevice& device = *dev;
  auto stack = tunstack::TunStack::Make(std::move(dev), "127.0.0.1:1080", {}, false, false);
  constexpr std::size_t kPackets = tunstack::kWriteQueueSize + 2;
  std::size_t sent = 0;
  asio::co_spawn(io, [&]() -> platform::Task<void> {
    for (std::size_t i = 0; i < kPackets; ++i) {
      tunstack::IPPacketPtr p = tunstack::newIPPacket();
      Bytes tag = {static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
      p->Hold(tag);
      if (!co_await stack->Writer()->Send(std::move(p))) co_return;
      ++sent;
    }
  }, asio::detached);
  Settle(io);
  EXPECT_EQ(sent, tunstack::kWriteQueueSize);  // the queue is full, the next sender waits

  asio::co_spawn(io, stack->Run(), asio::detached);
  Settle(io);
  EXPECT_EQ(sent, kPackets);
  ASSERT_EQ(device.written.size(), kPackets);
  for (std::size_t i = 0; i < kPackets; ++i) {
    std::size_t tag = std::size_t{device.written[i][0]} << 16 | device.written[i][1] << 8 | device.written[i][2];
    ASSERT_EQ(tag, i);
  }

  asio::co_spawn(io, stack->Stop(), asio::detached);
  Settle(io);
  bool accepted = true;
  asio::co_spawn(io, [&]() -> platform::Task<void> { accepted = co_await stack->Writer()->Send(tunstack::newIPPacket()); },
                 asio::detached);
  Settle(io);
  EXPECT_FALSE(accepted);  // stopped: the packet is released, not queued
}

// Stop returns only when the reader has really ended, even when the reader is inside a tracker
// at that moment; the engine outlives the caller's handle while its tasks still run.
TEST(TunStack, StopWaitsForAReaderHeldInsideATracker) {
  asio::io_context io;
  auto dev = std::make_unique<MemoryDevice>(io.get_executor());
  MemoryDevice& device = *dev;
  auto stack = tunstack::TunStack::Make(std::move(dev), "127.0.0.1:1080", {}, false, false);
  Recorders rec;
  rec.tcp->hold = std::make_shared<asio::experimental::concurrent_channel<void(std::error_code, bool)>>(io, 1);
  stack->SetTrackers(rec.trackers());
  bool run_ended = false, stop_ended = false;
  asio::co_spawn(io, stack->Run(), [&](std::exception_ptr) { run_ended = true; });
  device.Feed(Packet({1, 1, 1, 1}, 6, TCPBytes(443)));
  Settle(io);
  ASSERT_EQ(rec.seen.size(), 1u);  // the reader waits inside the tracker

  asio::co_spawn(io, stack->Stop(), [&](std::exception_ptr) { stop_ended = true; });
  std::weak_ptr<tunstack::TunStack> weak = stack;
  stack.reset();
  Settle(io);
  EXPECT_FALSE(stop_ended);
  EXPECT_FALSE(run_ended);
  EXPECT_FALSE(weak.expired());

  rec.tcp->hold->try_send(std::error_code{}, true);
  Settle(io);
  EXPECT_TRUE(stop_ended);
  EXPECT_TRUE(run_ended);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
