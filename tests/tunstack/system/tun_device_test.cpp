// The TUN device against the kernel, inside a network namespace the test creates: what the
// kernel writes into the device parses exactly, what the engine builds is accepted by it, and
// Close ends a pending read with the stop marker.
#include <gtest/gtest.h>

#include <dirent.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_task.h"
#include "tests/tunstack/udp_datagram.h"
#include "tests/tunstack/system/kernel_socket.h"
#include "tests/tunstack/system/netns.h"
#include "tunstack/build.h"
#include "tunstack/packet/tcp.h"
#include "tunstack/packet/udp.h"
#include "tunstack/tun/errors.h"
#include "tunstack/tun/run_command.h"
#include "tunstack/tun/tun_device.h"

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Bytes = std::vector<std::uint8_t>;
using testsupport::RunTask;

// Tests both directions between the TUN device and the kernel's own network stack. Outbound, a
// plain socket sends to kPeer, the packet comes out of the device's Read, and ReadUntil picks it
// from whatever else arrives. Inbound, Write puts a built packet into the device, and the socket's
// result shows whether the kernel took it. One thread does all of this, so connects must not
// block, and a blocking Receive has to come after the writes. The fixture supplies the namespace
// and the loop, and both must outlive the device.
constexpr const char* kDeviceAddr = "10.9.9.2";
constexpr const char* kGateway = "10.9.9.1";
constexpr const char* kPeer = "10.9.9.7";  // on the device's subnet: the kernel routes it into the device
constexpr packet::IPv4Address kDeviceIP = {10, 9, 9, 2};
constexpr packet::IPv4Address kPeerIP = {10, 9, 9, 7};

std::unique_ptr<tun::tunDev> Open(asio::io_context& io, const std::string& mask = "255.255.255.0",
                                  bool offloads = true) {
  std::unique_ptr<tun::tunDev> dev;
  std::error_code ec = RunTask(io, tun::OpenTunDevice(io.get_executor(), "vxtun0", kDeviceAddr, kGateway, mask,
                                                      {}, dev, offloads));
  if (ec) throw std::runtime_error("OpenTunDevice: " + ec.message());
  // Without this check a run meant to cover offloads could pass on a plain device and prove
  // nothing about them.
  if (dev->Offloads() != offloads) throw std::runtime_error("the kernel refused the device's offloads");
  return dev;
}

// Reads packets until `want` accepts one; empty when 5 seconds pass first.
Bytes ReadUntil(asio::io_context& io, tun::tunDev& dev, std::function<bool(const packet::IPv4&)> want) {
  return RunTask(io, [&]() -> platform::Task<Bytes> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Set once, before the loop: the 5 seconds bound the whole search, so a stream of unwanted
    // packets cannot extend it.
    timer.expires_after(5s);
    for (;;) {
      Bytes buf(tun::kLargestPacket);
      auto read = dev.Read(asio::buffer(buf));
      auto wait = timer.async_wait(platform::use_tuple);
      // Whichever finishes first decides the index, 0 for the read and 1 for the timer, and the
      // operator cancels the other. Both operations are started anew in each round, but the timer
      // keeps its expiry.
      auto outcome = co_await (std::move(read) || std::move(wait));
      if (outcome.index() == 1) co_return Bytes{};
      platform::IoResult r = std::get<0>(outcome);
      // A failed read also gives an empty result, so callers cannot tell it from a time-out.
      if (r.ec) co_return Bytes{};
      buf.resize(r.n);
      packet::IPv4 ip;
      // Packets that do not parse as IPv4, or that want turns down, are dropped and the search
      // goes on. The caller gets just the bytes and parses them again.
      if (!packet::ParseIPv4(buf, ip) && want(ip)) co_return buf;
    }
  }());
}

// A failed ASSERT leaves this function, not the test that called it: the failure is recorded and
// the test runs on.
void Write(asio::io_context& io, tun::tunDev& dev, std::span<const std::uint8_t> wire) {
  platform::IoResult r = RunTask(io, dev.Write(asio::buffer(wire.data(), wire.size())));
  ASSERT_FALSE(r.ec) << r.ec.message();
  ASSERT_EQ(r.n, wire.size());
}

bool TransportChecksumValid(const packet::IPv4& ip) {
  // The pseudo header is 12 bytes: two addresses of 4, a zero byte, the protocol and a 2-byte
  // length. Summed together with a payload that holds its own correct checksum, the result is 0.
  std::array<std::uint8_t, 12> pseudo{};
  ip.PseudoHeader(pseudo, ip.Protocol, static_cast<std::uint16_t>(ip.Payload.size()));
  return packet::Checksum({pseudo, ip.Payload}) == 0;
}

// With offloads the kernel leaves the checksum of its own packets undone and says so; a plain
// device reads it complete.
void ExpectChecksumLeftOrValid(const tun::tunDev& dev, const packet::IPv4& ip) {
  if (dev.Offloads()) {
    // The flag speaks of the latest read, so this check has to run before the device is read
    // again.
    EXPECT_TRUE(dev.LastReadChecksumTrusted());
  } else {
    EXPECT_FALSE(dev.LastReadChecksumTrusted());
    EXPECT_TRUE(TransportChecksumValid(ip));
  }
}

// Transport is deduced from the parser passed in. The protocol is compared first, so a UDP payload
// never reaches the TCP parser or the reverse; a parse error counts as no match.
template <typename Transport>
bool ToPort(const packet::IPv4& ip, packet::IPProtocol protocol, std::uint16_t port,
            std::error_code (*parse)(packet::Bytes, Transport&)) {
  Transport t;
  return ip.Protocol == protocol && !parse(ip.Payload, t) && t.DstPort == port;
}

class TunDeviceTest : public ::testing::Test {
 protected:
  // Declared before io_, so the thread is inside the namespace when the loop is created and leaves
  // it only after the loop is destroyed. Each test gets a fresh pair, which lets them share a
  // device name.
  systemtest::TestNetns netns_;
  asio::io_context io_;
};

TEST_F(TunDeviceTest, AUDPDatagramFromTheNamespaceParsesExactly) {
  for (bool offloads : {true, false}) {
    SCOPED_TRACE(offloads ? "offloads" : "plain");
    // The device is destroyed at the end of each round, before the next round opens another of the
    // same name.
    auto dev = Open(io_, "255.255.255.0", offloads);
    systemtest::Socket sock(SOCK_DGRAM);
    const std::string text = "a datagram from the namespace";
    ASSERT_TRUE(sock.SendTo(kPeer, 5353, text));

    Bytes raw = ReadUntil(io_, *dev, [](const packet::IPv4& ip) { return ToPort(ip, 17, 5353, packet::ParseUDP); });
    ASSERT_FALSE(raw.empty()) << "the datagram never reached the device";
    packet::IPv4 ip;
    packet::UDP udp;
    ASSERT_FALSE(packet::ParseIPv4(raw, ip));
    ASSERT_FALSE(packet::ParseUDP(ip.Payload, udp));
    EXPECT_EQ(ip.Version, 4);
    EXPECT_EQ(ip.IHL, 5);
    // Here 57 bytes: a 20-byte IP header, an 8-byte UDP header and 29 bytes of text.
    EXPECT_EQ(ip.Length, raw.size());
    EXPECT_EQ(ip.SrcIP, kDeviceIP);
    EXPECT_EQ(ip.DstIP, kPeerIP);
    // IHL 5 means 5 * 4 = 20 header bytes; a header summed with its own correct checksum gives 0.
    EXPECT_EQ(packet::Checksum({packet::Bytes(raw).first(20)}), 0);
    // The socket was never bound: the kernel gave it a port on the first send, so LocalPort has a
    // value to compare by now.
    EXPECT_EQ(udp.SrcPort, sock.LocalPort());
    EXPECT_EQ(udp.Length, 8 + text.size());
    EXPECT_EQ(std::string(udp.Payload.begin(), udp.Payload.end()), text);
    ExpectChecksumLeftOrValid(*dev, ip);
  }
}

TEST_F(TunDeviceTest, ASynParsesAndASynAckBuiltWithPackTCPConnectsTheSocket) {
  for (bool offloads : {true, false}) {
    SCOPED_TRACE(offloads ? "offloads" : "plain");
    auto dev = Open(io_, "255.255.255.0", offloads);
    systemtest::Socket sock(SOCK_STREAM);
    // A blocking connect would hang here, because this same thread has to read the SYN and answer
    // it.
    sock.StartConnect(kPeer, 8080);
    // Accepts any TCP segment to port 8080. The flags are checked separately, which lets the
    // search for the final ACK reuse it.
    auto is_syn = [](const packet::IPv4& ip) { return ToPort(ip, 6, 8080, packet::ParseTCP); };
    Bytes raw = ReadUntil(io_, *dev, is_syn);
    ASSERT_FALSE(raw.empty()) << "the SYN never reached the device";
    packet::IPv4 ip;
    packet::TCP syn;
    ASSERT_FALSE(packet::ParseIPv4(raw, ip));
    ASSERT_FALSE(packet::ParseTCP(ip.Payload, syn));
    EXPECT_EQ(ip.SrcIP, kDeviceIP);
    EXPECT_EQ(ip.DstIP, kPeerIP);
    EXPECT_TRUE(syn.SYN && !syn.ACK && !syn.RST && !syn.FIN);
    EXPECT_EQ(syn.SrcPort, sock.LocalPort());
    EXPECT_TRUE(syn.Payload.empty());
    // The offset counts 4-byte words: 5 is a bare header, and the 4-byte MSS option makes it at
    // least 6.
    EXPECT_GE(syn.DataOffset, 6);
    ASSERT_FALSE(syn.Options.empty());
    EXPECT_EQ(syn.Options[0].OptionType, 2);  // MSS first
    EXPECT_EQ(syn.Options[0].OptionData.size(), 2u);
    ExpectChecksumLeftOrValid(*dev, ip);

    // 0x05B4 is 1460, a 1500-byte packet less 20 bytes each for the IP and TCP headers.
    static const std::array<std::uint8_t, 2> mss = {0x05, 0xB4};
    tunstack::TCPPacketPtr answer = tunstack::newTCPPacket();
    answer->ip.Version = 4;
    answer->ip.Id = packet::NextIPID();
    answer->ip.TTL = 64;
    answer->ip.Protocol = packet::kProtocolTCP;
    answer->ip.SrcIP = kPeerIP;
    answer->ip.DstIP = kDeviceIP;
    answer->tcp.SrcPort = 8080;
    answer->tcp.DstPort = syn.SrcPort;
    answer->tcp.Seq = 5000;
    // A SYN takes up one sequence number, so the answer acknowledges Seq + 1. For the same reason
    // the kernel must acknowledge 5001 for our 5000.
    answer->tcp.Ack = syn.Seq + 1;
    answer->tcp.SYN = answer->tcp.ACK = true;
    answer->tcp.Window = 65535;
    answer->tcp.Options.push_back({2, 4, mss});
    ASSERT_FALSE(tunstack::packTCP(*answer));
    Write(io_, *dev, answer->wire);
    EXPECT_EQ(sock.ConnectOutcome(), 0) << "the kernel did not take the SYN-ACK";

    // A repeated SYN would pass is_syn as well, so ACK must be set and SYN clear.
    Bytes ack_raw = ReadUntil(io_, *dev, [&](const packet::IPv4& ip) {
      packet::TCP tcp;
      return is_syn(ip) && !packet::ParseTCP(ip.Payload, tcp) && tcp.ACK && !tcp.SYN;
    });
    ASSERT_FALSE(ack_raw.empty());
    packet::IPv4 ack_ip;
    packet::TCP ack;
    ASSERT_FALSE(packet::ParseIPv4(ack_raw, ack_ip));
    ASSERT_FALSE(packet::ParseTCP(ack_ip.Payload, ack));
    EXPECT_EQ(ack.Ack, 5001u);
  }
}

TEST_F(TunDeviceTest, AResetBuiltFromTheSynRefusesTheConnect) {
  auto dev = Open(io_);
  systemtest::Socket sock(SOCK_STREAM);
  sock.StartConnect(kPeer, 8081);
  Bytes raw = ReadUntil(io_, *dev, [](const packet::IPv4& ip) { return ToPort(ip, 6, 8081, packet::ParseTCP); });
  ASSERT_FALSE(raw.empty());
  tunstack::TCPPacketPtr syn = tunstack::copyTCPPacket(raw);
  ASSERT_TRUE(syn);
  tunstack::TCPPacketPtr reset = tunstack::rstByPacket(*syn);
  Write(io_, *dev, reset->wire);
  // A socket waiting for its SYN-ACK takes a reset only if that reset acknowledges the SYN, so
  // ECONNREFUSED also proves the acknowledgement number right.
  EXPECT_EQ(sock.ConnectOutcome(), ECONNREFUSED);
}

TEST_F(TunDeviceTest, FragmentsFromGenFragmentsAreReassembledByTheKernel) {
  auto dev = Open(io_);
  systemtest::Socket sock(SOCK_DGRAM);
  // Bound before anything is written, since the kernel drops a datagram for a port nobody holds.
  sock.Bind(kDeviceAddr, 7000);

  Bytes payload(3000);
  // The pattern repeats every 256 bytes, and 1480 is no multiple of that: byte 0 is 0 but byte
  // 1480 is 56, so a misplaced fragment shows.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31);
  packet::IPv4 ip;
  ip.Version = 4;
  ip.Id = packet::NextIPID();
  ip.TTL = 64;
  ip.Protocol = packet::kProtocolUDP;
  ip.SrcIP = kPeerIP;
  ip.DstIP = kDeviceIP;
  std::vector<std::uint8_t> datagram = packettest::UDPDatagram(ip, 9000, 7000, payload);
  std::vector<tunstack::IPPacketPtr> fragments;
  ASSERT_FALSE(tunstack::genFragments(ip, 0, datagram, fragments));
  // 3000 bytes plus the 8-byte UDP header make 3008, split as 1480 + 1480 + 48 when packets hold
  // 1500 bytes.
  ASSERT_EQ(fragments.size(), 3u);
  for (const auto& f : fragments) Write(io_, *dev, f->wire);
  EXPECT_EQ(sock.Receive(), payload);
}

TEST_F(TunDeviceTest, CloseEndsAPendingReadWithTheStopMarker) {
  auto dev = Open(io_);
  std::error_code read_ec, close_ec;
  bool read_done = false, close_done = false;
  asio::co_spawn(io_, [&]() -> platform::Task<void> {
    std::array<std::uint8_t, 1500> buf;
    platform::IoResult r{};
    do {
      r = co_await dev->Read(asio::buffer(buf));  // the kernel's own packets may come first
    } while (!r.ec);
    read_ec = r.ec;
    read_done = true;
  }, asio::detached);
  asio::co_spawn(io_, [&]() -> platform::Task<void> {
    // The pause lets the reader run first, so that Close meets a read already waiting.
    asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
    co_await pause.async_wait(platform::use_tuple);
    close_ec = co_await dev->Close();
    close_done = true;
  }, asio::detached);
  // An io_context that has run out of work stays stopped, and run_for would return at once without
  // this.
  io_.restart();
  io_.run_for(10s);
  // Checked before the codes: close_ec starts out as success, so a Close that never finished would
  // otherwise pass.
  ASSERT_TRUE(read_done && close_done);
  EXPECT_TRUE(read_ec == tun::Errc::kStopMarker);
  EXPECT_EQ(read_ec.message(), "received stop marker");
  EXPECT_FALSE(close_ec) << close_ec.message();
}

// The count includes the entries "." and ".." and the descriptor of the listing itself. Every call
// carries the same surplus, so compare two results and do not read one as an exact number.
std::size_t OpenDescriptors() {
  std::size_t n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir)) ++n;
  ::closedir(dir);
  return n;
}

TEST_F(TunDeviceTest, AFailingCommandFailsTheOpenAndLeavesNoDescriptor) {
  // the loop opens its own descriptors on first use: count after that
  ASSERT_FALSE(RunTask(io_, tun::RunCommand({"true"})));
  std::size_t before = OpenDescriptors();
  std::unique_ptr<tun::tunDev> dev;
  // The bad mask gets as far as a configuring command, whose exit status then becomes the error of
  // the open.
  std::error_code ec = RunTask(io_, tun::OpenTunDevice(io_.get_executor(), "vxtun1", kDeviceAddr, kGateway,
                                                       "255.255.255.999", {}, dev));
  EXPECT_TRUE(ec == tun::Errc::kExitStatus) << ec.message();
  EXPECT_FALSE(dev);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(TunDeviceTest, BadArgumentsFailBeforeAnythingOpens) {
  struct Case {
    const char* name;
    const char* dev_name;
    const char* addr;
    std::string error;
  };
  // The second name is 6 + 10 = 16 bytes; Linux keeps 16 for an interface name including the final
  // null, which leaves 15.
  const Case cases[] = {
      {"address", "vxtun2", "10.9.9", "invalid IPv4 address"},
      {"name of 16 bytes", "vxtun-0123456789", kDeviceAddr, "interface name longer than 15 bytes"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<tun::tunDev> dev;
    std::error_code ec = RunTask(io_, tun::OpenTunDevice(io_.get_executor(), c.dev_name, c.addr, kGateway,
                                                         "255.255.255.0", {}, dev));
    EXPECT_EQ(ec.message(), c.error) << c.name;
  }
}

}  // namespace
