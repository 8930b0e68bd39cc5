// The engine on a real TUN device in a test namespace: the reader hands the kernel's packets to
// the flow handler, the writer puts the engine's packets into the kernel, Stop ends both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_task.h"
#include "tests/tunstack/udp_datagram.h"
#include "tests/tunstack/system/kernel_socket.h"
#include "tests/tunstack/system/netns.h"
#include "tunstack/build.h"
#include "tunstack/conn_id.h"
#include "tunstack/tun/tun_device.h"
#include "tunstack/tun_stack.h"

namespace {

using namespace std::chrono_literals;

// Drives a whole TunStack from outside with one UDP socket. A datagram sent to an address behind
// the device is read by Run and ends up in RecordingTracker as a connection ID and a payload; an
// answer then goes through the stack's Writer back to the same socket. Everything shares one
// thread, and the loop advances only while the test runs it, so each step is first started and
// then given time.
class RecordingTracker final : public tunstack::UDPTracker {
 public:
  platform::Task<void> Handle(std::span<const std::uint8_t>, const packet::IPv4& ip, const packet::UDP& udp) override {
    ids.push_back(tunstack::tcpConnID(ip, udp));
    payloads.emplace_back(udp.Payload.begin(), udp.Payload.end());
    co_return;
  }
  void CloseAll() override {}
  std::size_t Size() const override { return 0; }

  std::vector<std::string> ids;
  std::vector<std::string> payloads;
};

TEST(TunStackOnTheKernel, ReadsDispatchesWritesAndStops) {
  systemtest::TestNetns netns;
  asio::io_context io;
  std::unique_ptr<tun::tunDev> dev;
  ASSERT_FALSE(testsupport::RunTask(io, tun::OpenTunDevice(io.get_executor(), "vxtun0", "10.9.9.2", "10.9.9.1",
                                                           "255.255.255.0", {}, dev)));
  auto stack = tunstack::TunStack::Make(std::move(dev), "127.0.0.1:1080", {}, false, false);
  auto handler = std::make_shared<RecordingTracker>();
  // No TCP tracker is set: the test sends nothing but UDP.
  stack->SetTrackers({nullptr, handler});
  bool run_ended = false;
  asio::co_spawn(io, stack->Run(), [&](std::exception_ptr) { run_ended = true; });

  systemtest::Socket app(SOCK_DGRAM);
  // Port 0 lets the kernel choose; LocalPort later supplies the number for the expected ID and for
  // the answer.
  app.Bind("10.9.9.2", 0);
  ASSERT_TRUE(app.SendTo("10.9.9.7", 5353, "question"));
  io.restart();
  // Short slices, up to 500 * 10 ms = 5 seconds, so the wait ends soon after the datagram is
  // recorded.
  for (int i = 0; i < 500 && handler->ids.empty(); ++i) io.run_for(10ms);
  ASSERT_EQ(handler->ids.size(), 1u);
  EXPECT_EQ(handler->ids[0], "10.9.9.2|" + std::to_string(app.LocalPort()) + "|10.9.9.7|5353");
  EXPECT_EQ(handler->payloads[0], "question");

  // an answer of 3000 bytes in fragments, through the write queue
  const std::string answer(3000, 'a');
  packet::IPv4 ip;
  ip.Version = 4, ip.Id = packet::NextIPID(), ip.TTL = 64, ip.Protocol = packet::kProtocolUDP;
  ip.SrcIP = {10, 9, 9, 7}, ip.DstIP = {10, 9, 9, 2};
  std::vector<std::uint8_t> datagram = packettest::UDPDatagram(
      ip, 5353, app.LocalPort(), {reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()});
  std::vector<tunstack::IPPacketPtr> fragments;
  ASSERT_FALSE(tunstack::genFragments(ip, 0, datagram, fragments));
  asio::co_spawn(io, [&]() -> platform::Task<void> {
    for (auto& f : fragments) co_await stack->Writer()->Send(std::move(f));
  }, asio::detached);
  // Receive blocks the thread that runs the loop, so the queued fragments must reach the kernel
  // before it is called.
  io.run_for(200ms);
  std::vector<std::uint8_t> got = app.Receive();
  EXPECT_EQ(std::string(got.begin(), got.end()), answer);

  asio::co_spawn(io, stack->Stop(), asio::detached);
  // Stop and Run both need the loop to finish; they get up to 3 seconds.
  for (int i = 0; i < 300 && !run_ended; ++i) io.run_for(10ms);
  EXPECT_TRUE(run_ended);
}

}  // namespace
