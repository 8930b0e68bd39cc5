// The UDP tracking end to end against a SOCKS5 peer of the test's own on loopback: flows over
// associations that declare their own address, answers from the addressed destination, DNS
// flows and the answer cache, failed dials, the flow limit and the idle end.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tests/tunstack/dns_message.h"
#include "tests/tunstack/udp_datagram.h"
#include "tunstack/minisocks/messages.h"
#include "tunstack/minisocks/udp_request.h"
#include "tunstack/udp_tracker.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using platform::tcp;
using platform::udp;

constexpr packet::IPv4Address kApp = {10, 9, 9, 2};
constexpr packet::IPv4Address kRemote = {1, 2, 3, 4};
constexpr packet::IPv4Address kDNS = {8, 8, 8, 8};
const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A SOCKS5 server that answers UDP ASSOCIATE with its relay socket, remembers the address each
// association declares and whether its control connection is still open, and records every
// datagram the relay receives. The test answers through Reply.
class SocksPeer {
 public:
  struct Association {
    udp::endpoint declared;
    bool open = true;
  };
  struct Datagram {
    udp::endpoint from;
    std::string host;
    std::uint16_t port;
    Bytes data;
  };

  explicit SocksPeer(asio::io_context& io) : acceptor_(io, {kLoopback, 0}), relay_(io, {kLoopback, 0}) {
    asio::co_spawn(io, Accept(), asio::detached);
    asio::co_spawn(io, Receive(), asio::detached);
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  udp::endpoint Relay() const { return relay_.local_endpoint(); }

  // From the relay to `to`, the SOCKS5 header naming `host`:`port` with fragment `frag`.
  void Reply(const udp::endpoint& to, const Bytes& data, std::uint8_t frag = 0, std::string host = "9.9.9.9",
             std::uint16_t port = 9999) {
    minisocks::UDPRequest r{frag, minisocks::kAddrIPv4, std::move(host), port, data};
    relay_.send_to(asio::buffer(minisocks::PackUDPRequest(r)), to);
  }
  void Raw(const udp::endpoint& to, const Bytes& bytes) { relay_.send_to(asio::buffer(bytes), to); }
  // The association whose declared address sent `d`.
  const Association* Of(const Datagram& d) const {
    for (const auto& a : associations) {
      if (a->declared == d.from) return a.get();
    }
    return nullptr;
  }
  std::size_t Open() const {
    std::size_t n = 0;
    for (const auto& a : associations) n += a->open;
    return n;
  }

  bool refuse = false;  // answer the method negotiation with "no acceptable method"
  int dials = 0;
  std::vector<std::shared_ptr<Association>> associations;
  std::vector<Datagram> received;

 private:
  platform::Task<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(platform::use_tuple);
      if (ec) co_return;
      ++dials;
      asio::co_spawn(acceptor_.get_executor(), Serve(std::move(socket)), asio::detached);
    }
  }

  platform::Task<void> Serve(tcp::socket s) {
    std::array<std::uint8_t, 10> b{};
    auto [e1, n1] = co_await asio::async_read(s, asio::buffer(b, 3), platform::use_tuple);
    if (e1) co_return;
    const std::array<std::uint8_t, 2> method = {5, static_cast<std::uint8_t>(refuse ? 0xFF : 0)};
    auto [e2, n2] = co_await asio::async_write(s, asio::buffer(method), platform::use_tuple);
    if (e2 || refuse) co_return;
    auto [e3, n3] = co_await asio::async_read(s, asio::buffer(b, 10), platform::use_tuple);  // an IPv4 request
    if (e3 || b[1] != 3 || b[3] != 1) co_return;
    auto association = std::make_shared<Association>();
    association->declared = {asio::ip::address_v4({b[4], b[5], b[6], b[7]}), static_cast<std::uint16_t>(b[8] << 8 | b[9])};
    associations.push_back(association);
    auto relay = Relay();
    auto ip = relay.address().to_v4().to_bytes();
    const std::array<std::uint8_t, 10> reply = {5, 0, 0, 1, ip[0], ip[1], ip[2], ip[3],
                                                static_cast<std::uint8_t>(relay.port() >> 8),
                                                static_cast<std::uint8_t>(relay.port())};
    auto [e4, n4] = co_await asio::async_write(s, asio::buffer(reply), platform::use_tuple);
    for (auto ec = e4; !ec;) std::tie(ec, std::ignore) = co_await s.async_read_some(asio::buffer(b), platform::use_tuple);
    association->open = false;
  }

  platform::Task<void> Receive() {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await relay_.async_receive_from(asio::buffer(buffer), from, platform::use_tuple);
      if (ec) co_return;
      auto [bad, r] = minisocks::ParseUDPRequest({buffer.data(), n});
      if (!bad) received.push_back({from, r.DstHost, r.DstPort, Bytes(r.Data.begin(), r.Data.end())});
    }
  }

  tcp::acceptor acceptor_;
  udp::socket relay_;
};

// A packet written to the device, parsed.
struct Written {
  Bytes wire;
  packet::IPv4 ip;
  packet::UDP udp;
};

Bytes Datagram(std::uint16_t srcPort, packet::IPv4Address dst, std::uint16_t dstPort, const Bytes& payload) {
  packet::IPv4 ip;
  ip.Version = 4;
  ip.TTL = 64;
  ip.Protocol = packet::kProtocolUDP;
  ip.SrcIP = kApp;
  ip.DstIP = dst;
  Bytes transport = packettest::UDPDatagram(ip, srcPort, dstPort, payload);
  Bytes b(20);
  EXPECT_FALSE(ip.Serialize(b, transport.size()));
  b.insert(b.end(), transport.begin(), transport.end());
  return b;
}

platform::Task<void> HandleBytes(std::shared_ptr<tunstack::UdpTracker> tracker, Bytes raw) {
  packet::IPv4 ip;
  packet::UDP u;
  if (packet::ParseIPv4(raw, ip) || packet::ParseUDP(ip.Payload, u)) throw std::runtime_error("bad test packet");
  auto handle = tracker->Handle(raw, ip, u);  // (the g++ 12 rule)
  co_await std::move(handle);
}

class UdpTrackerTest : public ::testing::Test {
 protected:
  void Make(bool cache, tunstack::UdpLimits limits = {}) {
    tracker = std::make_shared<tunstack::UdpTracker>(io.get_executor(), writer, peer.Address(),
                                                     std::vector<std::string>{"8.8.8.8"},
                                                     cache ? std::make_shared<tunstack::dnsCache>() : nullptr, limits);
    asio::co_spawn(io, Collect(), asio::detached);
  }
  void TearDown() override {
    if (tracker) tracker->CloseAll();
    writer->Close();
    io.poll();
  }

  void Send(std::uint16_t srcPort, packet::IPv4Address dst, std::uint16_t dstPort, const Bytes& payload) {
    asio::co_spawn(io, HandleBytes(tracker, Datagram(srcPort, dst, dstPort, payload)), asio::detached);
  }

  // Runs the loop until `ready` holds; false after 5 s.
  template <typename F>
  bool Until(F ready) {
    auto end = std::chrono::steady_clock::now() + 5s;
    while (!ready()) {
      if (std::chrono::steady_clock::now() > end) return false;
      io.restart();
      io.run_one_for(10ms);
    }
    return true;
  }
  // Runs whatever is ready without waiting for more.
  void Settle() {
    for (int i = 0; i < 20; ++i) {
      io.restart();
      io.run_for(5ms);
    }
  }

  asio::io_context io;
  SocksPeer peer{io};
  std::shared_ptr<tunstack::TunWriter> writer = std::make_shared<tunstack::TunWriter>(io.get_executor());
  std::shared_ptr<tunstack::UdpTracker> tracker;
  std::deque<Written> written;

 private:
  platform::Task<void> Collect() {
    auto w = writer;
    while (auto p = co_await w->Receive()) {
      auto bytes = tunstack::WireOf(*p);
      Written out{Bytes(bytes.begin(), bytes.end()), {}, {}};
      EXPECT_FALSE(packet::ParseIPv4(out.wire, out.ip));
      if (out.ip.FragOffset == 0) {
        EXPECT_FALSE(packet::ParseUDP(out.ip.Payload, out.udp));
      }
      written.push_back(std::move(out));
    }
  }
};

TEST_F(UdpTrackerTest, AFlowTalksOverAnAssociationThatDeclaresItsOwnAddress) {
  Make(false);
  Send(40000, kRemote, 5000, Text("hello"));
  Send(40000, kRemote, 5000, Text("again"));
  ASSERT_TRUE(Until([&] { return peer.received.size() == 2; }));
  EXPECT_EQ(tracker->Size(), 1u);
  EXPECT_EQ(peer.dials, 1);
  ASSERT_EQ(peer.associations.size(), 1u);
  const auto& first = peer.received[0];
  EXPECT_EQ(first.from, peer.associations[0]->declared);  // the declared address is the real one
  EXPECT_EQ(first.host, "1.2.3.4");
  EXPECT_EQ(first.port, 5000);
  EXPECT_EQ(first.data, Text("hello"));
  EXPECT_EQ(peer.received[1].data, Text("again"));

  // Dropped: another sender, a fragment, a header that does not parse.
  udp::socket stranger(io, {kLoopback, 0});
  const Bytes strangerData = Text("stranger");  // the request's Data is a view: keep it alive
  minisocks::UDPRequest r{0, minisocks::kAddrIPv4, "1.2.3.4", 5000, strangerData};
  stranger.send_to(asio::buffer(minisocks::PackUDPRequest(r)), first.from);
  peer.Reply(first.from, Text("fragment"), 1);
  peer.Raw(first.from, {0, 0, 0, 1, 9});
  peer.Reply(first.from, Text("answer"));
  Settle();
  ASSERT_EQ(written.size(), 1u);
  const Written& w = written[0];
  EXPECT_EQ(w.ip.SrcIP, kRemote);  // from the addressed destination, whatever the header names
  EXPECT_EQ(w.ip.DstIP, kApp);
  EXPECT_EQ(w.udp.SrcPort, 5000);
  EXPECT_EQ(w.udp.DstPort, 40000);
  EXPECT_EQ(Bytes(w.udp.Payload.begin(), w.udp.Payload.end()), Text("answer"));

  // Still one flow and one association; the engine's stop ends it and its control connection.
  EXPECT_EQ(tracker->Size(), 1u);
  tracker->CloseAll();
  EXPECT_EQ(tracker->Size(), 0u);
  EXPECT_TRUE(Until([&] { return peer.Open() == 0; }));
}

TEST_F(UdpTrackerTest, ADNSFlowEndsAfterItsAnswerAndTheCacheAnswersTheRepeat) {
  Make(true);
  Send(40001, kDNS, 53, dnstest::Query(0x1111, "www.example.com", dnstest::kTypeA));
  ASSERT_TRUE(Until([&] { return peer.received.size() == 1; }));
  const Bytes answer = dnstest::Answer(0x1111, "www.example.com", dnstest::kTypeA, 0, {300});
  peer.Reply(peer.received[0].from, answer);
  ASSERT_TRUE(Until([&] { return written.size() == 1 && tracker->Size() == 0 && peer.Open() == 0; }));
  EXPECT_EQ(Bytes(written[0].udp.Payload.begin(), written[0].udp.Payload.end()), answer);
  EXPECT_EQ(written[0].ip.SrcIP, kDNS);

  // The repeat with another identification: answered at once, no new association.
  Send(40002, kDNS, 53, dnstest::Query(0x2222, "www.example.com", dnstest::kTypeA));
  ASSERT_TRUE(Until([&] { return written.size() == 2; }));
  const Written& cached = written[1];
  ASSERT_EQ(cached.udp.Payload.size(), answer.size());
  EXPECT_EQ(cached.udp.Payload[0], 0x22);
  EXPECT_EQ(cached.udp.Payload[1], 0x22);
  EXPECT_EQ(cached.udp.DstPort, 40002);
  EXPECT_EQ(cached.ip.SrcIP, kDNS);
  EXPECT_EQ(peer.dials, 1);
  EXPECT_EQ(tracker->Size(), 0u);

  // Another type is another question: it goes to the proxy.
  Send(40003, kDNS, 53, dnstest::Query(0x3333, "www.example.com", dnstest::kTypeAAAA));
  ASSERT_TRUE(Until([&] { return peer.received.size() == 2; }));
  EXPECT_EQ(peer.dials, 2);
}

TEST_F(UdpTrackerTest, TwoFailedDialsEndTheFlowAndTheNextDatagramStartsANewOne) {
  Make(false);
  peer.refuse = true;
  Send(40004, kRemote, 5000, Text("lost"));
  ASSERT_TRUE(Until([&] { return peer.dials == 2 && tracker->Size() == 0; }));
  Settle();
  EXPECT_EQ(peer.dials, 2);  // two attempts, no more

  peer.refuse = false;
  Send(40004, kRemote, 5000, Text("found"));
  ASSERT_TRUE(Until([&] { return peer.received.size() == 1; }));
  EXPECT_EQ(peer.dials, 3);
  EXPECT_EQ(peer.received[0].data, Text("found"));
  EXPECT_EQ(tracker->Size(), 1u);
}

// At the limit a new flow ends the flow idle the longest, one never answered before any other.
TEST_F(UdpTrackerTest, AtTheFlowLimitTheOldestUnansweredFlowGoesFirst) {
  Make(false, {.maxFlows = 2});
  auto flow_of = [&](const std::string& tag) -> const SocksPeer::Association* {
    for (const auto& d : peer.received) {
      if (d.data == Text(tag)) return peer.Of(d);
    }
    return nullptr;
  };
  Send(41001, kRemote, 5000, Text("one"));
  ASSERT_TRUE(Until([&] { return flow_of("one") != nullptr; }));
  Send(41002, kRemote, 5000, Text("two"));
  ASSERT_TRUE(Until([&] { return flow_of("two") != nullptr; }));
  // "one" was answered, so "two" is the one to go although "one" has been idle longer.
  for (const auto& d : peer.received) {
    if (d.data == Text("one")) peer.Reply(d.from, Text("answer"));
  }
  ASSERT_TRUE(Until([&] { return written.size() == 1; }));
  Send(41002, kRemote, 5000, Text("two again"));  // two is the more recently active
  ASSERT_TRUE(Until([&] { return peer.received.size() == 3; }));

  Send(41003, kRemote, 5000, Text("three"));
  ASSERT_TRUE(Until([&] { return flow_of("three") != nullptr && !flow_of("two")->open; }));
  EXPECT_TRUE(flow_of("one")->open);
  EXPECT_EQ(tracker->Size(), 2u);

  // Now both are answered or not: "three" never was, so it goes before "one".
  Send(41004, kRemote, 5000, Text("four"));
  ASSERT_TRUE(Until([&] { return flow_of("four") != nullptr && !flow_of("three")->open; }));
  EXPECT_TRUE(flow_of("one")->open);
  EXPECT_EQ(tracker->Size(), 2u);
}

TEST_F(UdpTrackerTest, AnIdleFlowEndsAndTrafficKeepsOneAssociation) {
  Make(false, {.maxFlows = 1024, .dnsIdle = 1s, .idle = 1s});
  Send(40005, kRemote, 5000, Text("0"));
  ASSERT_TRUE(Until([&] { return peer.received.size() == 1; }));
  // Traffic every half second for two seconds: one association throughout.
  for (int i = 1; i <= 4; ++i) {
    auto until = std::chrono::steady_clock::now() + 500ms;
    ASSERT_TRUE(Until([&] { return std::chrono::steady_clock::now() >= until; }));
    Send(40005, kRemote, 5000, Text(std::to_string(i)));
  }
  ASSERT_TRUE(Until([&] { return peer.received.size() == 5; }));
  EXPECT_EQ(peer.associations.size(), 1u);
  // Then silence: the flow ends and its control connection closes.
  ASSERT_TRUE(Until([&] { return tracker->Size() == 0 && peer.Open() == 0; }));
}

}  // namespace
