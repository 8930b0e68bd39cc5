// The TCP connection tracking driven by crafted segments from an application, with a SOCKS5
// proxy of the test's own on loopback: the handshake, the two windows, acknowledgements, the
// orders in which the two sides end, resets and the bound on connections.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/free_port.h"
#include "tunstack/build.h"
#include "tunstack/tcp_tracker.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr packet::IPv4Address kApp = {10, 9, 9, 2};
constexpr packet::IPv4Address kFar = {203, 0, 113, 7};
constexpr std::uint16_t kFarPort = 443;

struct Flags {
  bool syn = false, ack = true, fin = false, rst = false;
};

// A segment as the engine wrote it, parsed from its own copy.
struct Seen {
  Bytes wire;
  packet::IPv4 ip;
  packet::TCP tcp;
  std::string payload() const { return {tcp.Payload.begin(), tcp.Payload.end()}; }
};

// The SOCKS5 proxy side: accepts, agrees to no authentication, answers the CONNECT with
// `rep`, and then leaves the connection to the test.
class Proxy {
 public:
  explicit Proxy(asio::io_context& io) : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io, Accept(), asio::detached);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  std::uint8_t rep = 0;
  std::vector<std::shared_ptr<platform::tcp::socket>> conns;  // in the order accepted
  std::vector<Bytes> requests;                                 // the CONNECT requests

 private:
  platform::Task<void> Accept() {
    for (;;) {
      auto [ec, s] = co_await acceptor_.async_accept(platform::use_tuple);
      if (ec) co_return;
      auto sock = std::make_shared<platform::tcp::socket>(std::move(s));
      asio::co_spawn(acceptor_.get_executor(), Serve(sock), asio::detached);
    }
  }
  platform::Task<void> Serve(std::shared_ptr<platform::tcp::socket> s) {
    Bytes hello(3), request(10);
    const std::uint8_t method[] = {5, 0};
    if (std::get<0>(co_await asio::async_read(*s, asio::buffer(hello), platform::use_tuple))) co_return;
    co_await asio::async_write(*s, asio::buffer(method), platform::use_tuple);
    if (std::get<0>(co_await asio::async_read(*s, asio::buffer(request), platform::use_tuple))) co_return;
    requests.push_back(request);
    const std::uint8_t reply[] = {5, rep, 0, 1, 0, 0, 0, 0, 0, 0};
    co_await asio::async_write(*s, asio::buffer(reply), platform::use_tuple);
    conns.push_back(s);
  }

  platform::tcp::acceptor acceptor_;
};

class TcpTracking : public ::testing::Test {
 protected:
  void SetUp() override { Build(proxy_.Address()); }

  void Build(const std::string& socks, std::size_t maxFlows = tunstack::kMaxTCPFlows,
             std::size_t largestPacket = tunstack::kMTU) {
    writer_ = std::make_shared<tunstack::TunWriter>(io_.get_executor());
    tracker_ = std::make_shared<tunstack::TcpTracker>(io_.get_executor(), writer_, socks, maxFlows, largestPacket);
    asio::co_spawn(io_, Collect(writer_, out_), asio::detached);
  }
  void TearDown() override {
    tracker_->CloseAll();
    writer_->Close();
    Settle();
  }

  static platform::Task<void> Collect(std::shared_ptr<tunstack::TunWriter> w, std::vector<Seen>& out) {
    while (auto p = co_await w->Receive()) {
      auto wire = tunstack::WireOf(*p);
      Seen s{Bytes(wire.begin(), wire.end()), {}, {}};
      out.push_back(std::move(s));
      Seen& back = out.back();
      EXPECT_FALSE(packet::ParseIPv4(back.wire, back.ip));
      EXPECT_FALSE(packet::ParseTCP(back.ip.Payload, back.tcp));
    }
  }

  // One segment from the application's port `port`.
  void Segment(std::uint32_t seq, std::uint32_t ack, Flags f, const std::string& payload = "",
               std::uint16_t window = 65535, std::uint16_t port = 50000,
               const std::vector<packet::TCPOption>& options = {}) {
    tunstack::tcpPacket p;
    p.ip.Version = 4, p.ip.TTL = 64, p.ip.Protocol = packet::kProtocolTCP, p.ip.SrcIP = kApp, p.ip.DstIP = kFar;
    p.tcp.SrcPort = port, p.tcp.DstPort = kFarPort, p.tcp.Seq = seq, p.tcp.Ack = f.ack ? ack : 0;
    p.tcp.SYN = f.syn, p.tcp.ACK = f.ack, p.tcp.FIN = f.fin, p.tcp.RST = f.rst, p.tcp.Window = window;
    p.tcp.Options = options;
    Bytes data(payload.begin(), payload.end());
    p.tcp.Payload = data;
    ASSERT_FALSE(tunstack::packTCP(p));
    Bytes raw(p.wire.begin(), p.wire.end());
    auto ip = std::make_shared<packet::IPv4>();
    auto tcp = std::make_shared<packet::TCP>();
    ASSERT_FALSE(packet::ParseIPv4(raw, *ip));
    ASSERT_FALSE(packet::ParseTCP(ip->Payload, *tcp));
    asio::co_spawn(io_, tracker_->Handle(raw, *ip, *tcp), asio::detached);
    io_.restart();
    io_.poll();
  }

  // Runs the loop for a while: loopback I/O and timers get their turn.
  void Settle(std::chrono::milliseconds d = 40ms) {
    io_.restart();
    io_.run_for(d);
  }
  // Runs the loop until `done` holds (slow machines and emulators take their time).
  void RunUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) Settle(10ms);
    ASSERT_TRUE(done());
  }
  bool SentTo(std::uint16_t port, bool (*what)(const packet::TCP&), std::size_t from = 0) const {
    for (std::size_t i = from; i < out_.size(); ++i) {
      if (out_[i].tcp.DstPort == port && what(out_[i].tcp)) return true;
    }
    return false;
  }
  static bool IsSynAck(const packet::TCP& t) { return t.SYN && t.ACK; }

  // The SYN of application port `port` with sequence number 1000, and its handshake completed.
  void Open(std::uint16_t port = 50000, const std::vector<packet::TCPOption>& synOptions = {}) {
    std::size_t conns = proxy_.conns.size();
    Segment(1000, 0, {.syn = true, .ack = false}, "", 65535, port, synOptions);
    RunUntil([&] { return SentTo(port, IsSynAck); });
    Segment(1001, 2, {}, "", 65535, port);
    RunUntil([&] { return proxy_.conns.size() == conns + 1; });
  }

  std::string ProxyRead(std::size_t n) {
    auto got = std::make_shared<std::string>(n, '\0');
    auto done = std::make_shared<bool>(false);
    auto s = proxy_.conns.back();
    asio::co_spawn(io_, [s, got, done]() -> platform::Task<void> {
      co_await asio::async_read(*s, asio::buffer(*got), platform::use_tuple);
      *done = true;
    }, asio::detached);
    RunUntil([&] { return *done; });
    return *got;
  }
  // The proxy's connection has ended (the end of the stream, or an error) after `expected`.
  bool ProxyEnds() {
    auto ec = std::make_shared<std::optional<asio::error_code>>();
    auto s = proxy_.conns.back();
    asio::co_spawn(io_, [s, ec]() -> platform::Task<void> {
      Bytes probe(1);
      auto [e, n] = co_await s->async_read_some(asio::buffer(probe), platform::use_tuple);
      *ec = e;
    }, asio::detached);
    RunUntil([&] { return ec->has_value(); });
    return ec->has_value() && **ec;
  }
  void ProxyWrite(const std::string& data) {
    asio::write(*proxy_.conns.back(), asio::buffer(data));
    Settle();
  }
  // Writes and waits until the application has been sent all of it.
  void ProxySend(const std::string& data) {
    std::size_t before = out_.size();
    asio::write(*proxy_.conns.back(), asio::buffer(data));
    RunUntil([&] { return Delivered(before).size() >= data.size(); });
  }
  // Bytes that reached the application, in order, from segments seen since `from`.
  std::string Delivered(std::size_t from = 0) const {
    std::string s;
    for (std::size_t i = from; i < out_.size(); ++i) s += out_[i].payload();
    return s;
  }
  const Seen& Last() const { return out_.back(); }

  asio::io_context io_;
  Proxy proxy_{io_};
  std::shared_ptr<tunstack::TunWriter> writer_;
  std::shared_ptr<tunstack::TcpTracker> tracker_;
  std::vector<Seen> out_;
};

TEST_F(TcpTracking, TheSynIsAnsweredAndTheConnectGoesOutAfterTheHandshake) {
  Segment(1000, 0, {.syn = true, .ack = false});
  RunUntil([&] { return !out_.empty(); });
  ASSERT_EQ(out_.size(), 1u);
  const packet::TCP& synAck = out_[0].tcp;
  EXPECT_TRUE(synAck.SYN && synAck.ACK);
  EXPECT_EQ(synAck.Seq, 1u);
  EXPECT_EQ(synAck.Ack, 1001u);
  EXPECT_EQ(synAck.Window, 65535);
  EXPECT_EQ(synAck.DataOffset * 4, 24);
  ASSERT_EQ(synAck.Options.size(), 1u);
  EXPECT_EQ(synAck.Options[0].OptionType, 2);
  EXPECT_EQ(Bytes(synAck.Options[0].OptionData.begin(), synAck.Options[0].OptionData.end()), (Bytes{0x05, 0xB4}));
  EXPECT_EQ(out_[0].ip.SrcIP, kFar);
  EXPECT_EQ(out_[0].ip.DstIP, kApp);
  EXPECT_TRUE(proxy_.requests.empty());  // no CONNECT before the handshake is complete

  Segment(1001, 2, {});
  RunUntil([&] { return proxy_.conns.size() == 1; });
  ASSERT_EQ(proxy_.requests.size(), 1u);
  EXPECT_EQ(proxy_.requests[0], (Bytes{5, 1, 0, 1, 203, 0, 113, 7, 0x01, 0xBB}));

  // the application's bytes reach the proxy; the proxy's come back in segments from Seq 2
  Segment(1001, 2, {}, "hello");
  EXPECT_EQ(ProxyRead(5), "hello");
  std::size_t before = out_.size();
  ProxySend(std::string(2000, 'x'));
  std::vector<const Seen*> data;
  for (std::size_t i = before; i < out_.size(); ++i) {
    if (!out_[i].tcp.Payload.empty()) data.push_back(&out_[i]);
  }
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0]->tcp.Seq, 2u);
  EXPECT_EQ(data[0]->tcp.Payload.size(), 1460u);
  EXPECT_EQ(data[1]->tcp.Seq, 1462u);
  EXPECT_EQ(data[1]->tcp.Payload.size(), 540u);
  for (auto* d : data) EXPECT_TRUE(d->tcp.PSH && d->tcp.ACK);
  EXPECT_EQ(data[1]->tcp.Ack, 1006u);  // the acknowledgement rides on the data
}

// Window scaling is answered only when the SYN offers it; then the application's window fields
// count in units of its shift, the engine's in units of its own, and both windows pass 64 KiB
// within their bounds (what is received and not yet relayed, what is sent and not acknowledged).
TEST_F(TcpTracking, WindowScalingIsAnsweredOnlyWhenTheSynOffersIt) {
  const std::uint8_t shift7[] = {7}, shift20[] = {20}, mss[] = {0x05, 0xB4};
  constexpr auto kScaledField = static_cast<std::uint16_t>(tunstack::kScaledReceiveBuffer >> tunstack::kEngineWindowShift);
  struct Case {
    const char* name;
    std::vector<packet::TCPOption> syn;
    std::vector<std::uint8_t> synAckOptionKinds;  // in order
    int synAckHeader;
    std::uint16_t appWindowField;      // the application's window field after the handshake
    std::size_t deliveredBeforeAck;    // of 1,500,000 bytes from the proxy, before any acknowledgement
    std::uint16_t receiveField;        // the engine's window field with nothing held
  };
  const Case cases[] = {
      {"no option", {}, {2}, 24, 1000, 1000, 65535},
      {"mss only", {{2, 4, mss}}, {2}, 24, 1000, 1000, 65535},
      {"shift 7", {{2, 4, mss}, {3, 3, shift7}}, {2, 1, 3}, 28, 1000, 128000, kScaledField},
      {"shift 20 counts as 14", {{3, 3, shift20}}, {2, 1, 3}, 28, 100, tunstack::kScaledInFlight, kScaledField},
  };
  std::uint16_t port = 40000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++port;
    std::size_t first = out_.size();
    Open(port, c.syn);
    const Seen* synAck = nullptr;
    for (std::size_t i = first; i < out_.size(); ++i) {
      if (out_[i].tcp.DstPort == port && IsSynAck(out_[i].tcp)) synAck = &out_[i];
    }
    ASSERT_NE(synAck, nullptr);
    EXPECT_EQ(synAck->tcp.Seq, 1u);
    EXPECT_EQ(synAck->tcp.Window, 65535);  // a SYN-ACK's window is never scaled
    EXPECT_EQ(synAck->tcp.DataOffset * 4, c.synAckHeader);
    std::vector<std::uint8_t> kinds;
    for (const auto& o : synAck->tcp.Options) kinds.push_back(o.OptionType);
    EXPECT_EQ(kinds, c.synAckOptionKinds);
    if (kinds.size() == 3) {
      EXPECT_EQ(synAck->tcp.Options[2].OptionData[0], tunstack::kEngineWindowShift);
    }

    // The application's window: 1000 bytes unscaled, 128,000 (or 1,638,400) scaled, but never
    // more than the in-flight bound beyond its acknowledgement.
    Segment(1001, 2, {}, "", c.appWindowField, port);
    std::size_t before = out_.size();
    auto data = std::make_shared<std::string>(1500000, 'w');  // more than the sockets hold
    asio::co_spawn(io_, [s = proxy_.conns.back(), data]() -> platform::Task<void> {
      co_await asio::async_write(*s, asio::buffer(*data), platform::use_tuple);
    }, asio::detached);
    RunUntil([&] { return Delivered(before).size() >= c.deliveredBeforeAck; });
    Settle();
    EXPECT_EQ(Delivered(before).size(), c.deliveredBeforeAck);

    // The engine's receive window as the application reads it: the whole buffer, in units of
    // the engine's shift, less the three bytes when the acknowledgement leaves before the
    // relay has taken them (a slower build sees that order).
    Segment(1001, 2, {}, "abc", 65535, port);
    EXPECT_EQ(ProxyRead(3), "abc");
    RunUntil([&] { return Last().tcp.DstPort == port && Last().tcp.Ack == 1004; });
    EXPECT_LE(Last().tcp.Window, c.receiveField);
    EXPECT_GE(Last().tcp.Window, c.receiveField - 3);
  }
}

// A device that segments TCP itself takes packets of up to 64 KiB: the proxy's data goes in
// packets of many segments (never past 44 whole ones), in order and complete.
TEST_F(TcpTracking, WithASegmentingDeviceDataGoesInLargePackets) {
  tracker_->CloseAll();
  writer_->Close();
  Build(proxy_.Address(), tunstack::kMaxTCPFlows, 65535);
  out_.clear();
  const std::uint8_t shift7[] = {7};
  Open(50000, {{3, 3, shift7}});
  Segment(1001, 2, {}, "", 65535);
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  std::size_t before = out_.size();
  ProxySend(data);
  EXPECT_EQ(Delivered(before), data);
  std::size_t largest = 0;
  for (std::size_t i = before; i < out_.size(); ++i) largest = std::max(largest, out_[i].tcp.Payload.size());
  EXPECT_GT(largest, 1460u);
  EXPECT_LE(largest, 44u * 1460u);
}

TEST_F(TcpTracking, ARepeatedSynAfterTheSynAckIsReset) {
  Segment(1000, 0, {.syn = true, .ack = false});
  RunUntil([&] { return !out_.empty(); });
  Segment(1000, 0, {.syn = true, .ack = false});
  ASSERT_EQ(out_.size(), 2u);
  EXPECT_TRUE(Last().tcp.RST);
  EXPECT_EQ(Last().tcp.Ack, 1001u);
}

TEST_F(TcpTracking, UnknownSegmentsAreResetAndUnknownResetsIgnored) {
  Segment(5000, 77, {}, "abc");
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_TRUE(out_[0].tcp.RST && out_[0].tcp.ACK);
  EXPECT_EQ(out_[0].tcp.Seq, 77u);
  EXPECT_EQ(out_[0].tcp.Ack, 5003u);
  Segment(5000, 77, {.rst = true});
  EXPECT_EQ(out_.size(), 1u);
  EXPECT_EQ(tracker_->Size(), 0u);
}

TEST_F(TcpTracking, AProxyThatCannotBeReachedMeansAReset) {
  tracker_->CloseAll();
  Build("127.0.0.1:" + std::to_string(testsupport::FreeTcpUdpPort()));
  out_.clear();
  Segment(1000, 0, {.syn = true, .ack = false});
  RunUntil([&] { return !out_.empty(); });
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_TRUE(out_[0].tcp.RST && out_[0].tcp.ACK);
  EXPECT_EQ(out_[0].tcp.Ack, 1001u);
  EXPECT_EQ(tracker_->Size(), 0u);
}

TEST_F(TcpTracking, OutOfOrderDataIsAnsweredByABareAckAndNotRelayed) {
  Open();
  std::size_t before = out_.size();
  Segment(1101, 2, {}, "later");  // 100 bytes are missing before it
  ASSERT_EQ(out_.size(), before + 1);
  EXPECT_TRUE(Last().tcp.ACK && Last().tcp.Payload.empty());
  EXPECT_EQ(Last().tcp.Ack, 1001u);
  Segment(1001, 2, {}, "first");
  EXPECT_EQ(ProxyRead(5), "first");
}

TEST_F(TcpTracking, AcknowledgementsWaitTenMillisecondsUnlessTwoFullSegmentsAreWaiting) {
  // Under an emulator a step may itself take longer than the timer: then the timer may rightly
  // have fired within it, and only what cannot depend on it is checked.
  using Clock = std::chrono::steady_clock;
  Open();
  std::size_t before = out_.size();
  auto started = Clock::now();
  Segment(1001, 2, {}, std::string(100, 'a'));
  if (Clock::now() - started < std::chrono::milliseconds(10)) {
    EXPECT_EQ(out_.size(), before);  // not at once
  }
  RunUntil([&] { return out_.size() > before; });
  EXPECT_EQ(Last().tcp.Ack, 1101u);

  before = out_.size();
  started = Clock::now();
  Segment(1101, 2, {}, std::string(1460, 'b'));
  Segment(2561, 2, {}, std::string(1460, 'c'));
  // At once, without the timer: the acknowledgement of both is out when the second is taken.
  ASSERT_GT(out_.size(), before);
  EXPECT_EQ(Last().tcp.Ack, 4021u);
  if (Clock::now() - started < std::chrono::milliseconds(10)) {
    EXPECT_EQ(out_.size(), before + 1);
  }
}

TEST_F(TcpTracking, AZeroWindowStopsTheProxyDataUntilTheWindowOpens) {
  Open();
  Segment(1001, 2, {}, "", 0);
  std::size_t before = out_.size();
  ProxyWrite("held back");
  EXPECT_EQ(Delivered(before), "");
  Segment(1001, 2, {}, "", 1000);
  RunUntil([&] { return Delivered(before) == "held back"; });
}

// The window stays the same; acknowledgements alone let the next bytes go.
TEST_F(TcpTracking, AcknowledgementsOpenRoomInTheApplicationsWindow) {
  Open();
  Segment(1001, 2, {}, "", 3000);
  std::size_t before = out_.size();
  asio::write(*proxy_.conns.back(), asio::buffer(std::string(7000, 'y')));
  RunUntil([&] { return Delivered(before).size() == 3000; });
  Settle();
  EXPECT_EQ(Delivered(before).size(), 3000u);  // no more than the window
  for (std::uint32_t acked = 3002; Delivered(before).size() < 7000;) {
    std::size_t seen = Delivered(before).size();
    Segment(1001, acked, {}, "", 3000);
    RunUntil([&] { return Delivered(before).size() > seen; });
    if (HasFatalFailure()) return;
    acked = 2 + static_cast<std::uint32_t>(Delivered(before).size());
  }
  EXPECT_EQ(Delivered(before), std::string(7000, 'y'));
}

// The acknowledgement that would open the window is lost: a probe makes the application repeat
// it, and the rest follows.
TEST_F(TcpTracking, AProbeRecoversALostAcknowledgementOfAFullWindow) {
  Open();
  Segment(1001, 2, {}, "", 1460);
  std::size_t before = out_.size();
  asio::write(*proxy_.conns.back(), asio::buffer(std::string(2920, 'z')));
  RunUntil([&] { return Delivered(before).size() == 1460; });
  auto probe = [&] {
    for (std::size_t i = before; i < out_.size(); ++i) {
      if (out_[i].tcp.Payload.empty() && out_[i].tcp.Seq == 1461 && out_[i].tcp.ACK) return true;
    }
    return false;
  };
  RunUntil(probe);  // the application's acknowledgement of 1462 never came
  Segment(1001, 1462, {}, "", 1460);
  RunUntil([&] { return Delivered(before).size() == 2920; });
}

TEST_F(TcpTracking, ARequestThenTheApplicationsFinStillGetsTheWholeReply) {
  Open();
  Segment(1001, 2, {.fin = true}, "request");
  EXPECT_EQ(ProxyRead(7), "request");
  EXPECT_EQ(Last().tcp.Ack, 1009u);  // the FIN is acknowledged at once
  EXPECT_FALSE(Last().tcp.FIN);
  // the proxy sees the end of the request and answers, then ends
  EXPECT_TRUE(ProxyEnds());
  std::size_t before = out_.size();
  ProxyWrite("the reply");
  proxy_.conns.back()->shutdown(asio::socket_base::shutdown_send);
  RunUntil([&] { return Last().tcp.FIN; });
  EXPECT_EQ(Delivered(before), "the reply");
  EXPECT_EQ(tracker_->Size(), 1u);  // LAST-ACK: waits for the FIN's acknowledgement
  Segment(1009, Last().tcp.Seq + 1, {});
  EXPECT_EQ(tracker_->Size(), 0u);
}

// The proxy ends first; the table lists the application's answers and whether the
// connection is gone after them.
TEST_F(TcpTracking, FinOrdersWhenTheProxyEndsFirst) {
  struct Step {
    const char* name;
    bool ackOurFin;  // the application's segment acknowledges the engine's FIN
    bool fin;
    std::string payload;
    bool gone;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"ack, then fin", {{"ack", true, false, "", false}, {"fin", true, true, "", true}}},
      {"fin and ack together", {{"fin+ack", true, true, "", true}}},
      {"fin crossing ours (CLOSING)", {{"fin", false, true, "", false}, {"ack", true, false, "", true}}},
      {"data after our fin goes on to the proxy", {{"ack", true, false, "more", false}, {"fin", true, true, "", true}}},
  };
  std::uint16_t port = 51000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(port);
    proxy_.conns.back()->shutdown(asio::socket_base::shutdown_send);
    RunUntil([&] { return Last().tcp.FIN; });
    std::uint32_t finSeq = Last().tcp.Seq;
    std::uint32_t seq = 1001;
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.name);
      std::size_t before = out_.size();
      Segment(seq, s.ackOurFin ? finSeq + 1 : finSeq, {.fin = s.fin}, s.payload, 65535, port);
      if (!s.payload.empty()) {
        EXPECT_EQ(ProxyRead(s.payload.size()), s.payload);
      }
      seq += static_cast<std::uint32_t>(s.payload.size()) + (s.fin ? 1 : 0);
      if (s.fin) {
        ASSERT_GT(out_.size(), before);
        EXPECT_EQ(Last().tcp.Ack, seq);  // the application's FIN is acknowledged
      }
      EXPECT_EQ(tracker_->Size(), s.gone ? 0u : 1u);
    }
    ++port;
  }
}

TEST_F(TcpTracking, AResetFromTheApplicationEndsTheConnectionAndClosesTheProxySide) {
  Open();
  Segment(1001, 2, {.rst = true});
  EXPECT_EQ(tracker_->Size(), 0u);
  EXPECT_TRUE(ProxyEnds());
}

TEST_F(TcpTracking, ARefusedConnectEndsWithAFin) {
  proxy_.rep = 5;
  Open();
  RunUntil([&] { return Last().tcp.FIN; });
  Segment(1001, Last().tcp.Seq + 1, {.fin = true});
  EXPECT_EQ(tracker_->Size(), 0u);
}

TEST_F(TcpTracking, AFullTableResetsTheLongestIdleHalfOpenConnectionFirst) {
  tracker_->CloseAll();
  Build(proxy_.Address(), 2);
  Open(52000);                                                  // established
  Segment(7000, 0, {.syn = true, .ack = false}, "", 65535, 52001);  // half-open
  RunUntil([&] { return SentTo(52001, IsSynAck); });
  std::size_t before = out_.size();
  Segment(9000, 0, {.syn = true, .ack = false}, "", 65535, 52002);
  RunUntil([&] { return SentTo(52002, IsSynAck, before); });
  EXPECT_EQ(tracker_->Size(), 2u);
  bool halfOpenReset = false;
  for (std::size_t i = before; i < out_.size(); ++i) {
    if (out_[i].tcp.RST && out_[i].tcp.DstPort == 52001) halfOpenReset = true;
    EXPECT_FALSE(out_[i].tcp.RST && out_[i].tcp.DstPort == 52000);
  }
  EXPECT_TRUE(halfOpenReset);
  // the established one still carries data
  Segment(1001, 2, {}, "alive", 65535, 52000);
  EXPECT_EQ(ProxyRead(5), "alive");
}

}  // namespace
