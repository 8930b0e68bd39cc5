// The engine's packet builders: TCP segments in one buffer, resets, fragments, private copies.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "tunstack/build.h"
#include "tunstack/errors.h"
#include "tunstack/packets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr packet::IPv4Address kApp = {10, 9, 9, 2};
// Segments and resets in these tests travel from kRemote to kApp, except for the reset in
// Rst.ByPacketTakesTheSegmentsFields, which answers a segment and so goes back to kRemote.
constexpr packet::IPv4Address kRemote = {203, 0, 113, 7};

// True when the TCP checksum of an IPv4 packet verifies.
bool TCPChecksumValid(const packet::IPv4& ip) {
  std::array<std::uint8_t, 12> pseudo{};
  if (ip.PseudoHeader(pseudo, packet::kProtocolTCP, static_cast<std::uint16_t>(ip.Payload.size()))) return false;
  // The sum includes the checksum stored in the segment, so it comes out as 0 exactly when that
  // checksum is right.
  return packet::Checksum({pseudo, ip.Payload}) == 0;
}

// Fills in a record without packing it. The payload is only a view, so the caller's bytes must
// live until packTCP has copied them.
tunstack::TCPPacketPtr Segment(std::span<const std::uint8_t> payload) {
  tunstack::TCPPacketPtr p = tunstack::newTCPPacket();
  p->ip.Version = 4;
  p->ip.TTL = 64;
  p->ip.Protocol = packet::kProtocolTCP;
  p->ip.SrcIP = kRemote;
  p->ip.DstIP = kApp;
  p->tcp.SrcPort = 443;
  p->tcp.DstPort = 51000;
  p->tcp.Seq = 1;
  p->tcp.ACK = true;
  p->tcp.Window = 65535;
  p->tcp.Payload = payload;
  return p;
}

// 1460 bytes of payload with 20 of IPv4 header and 20 of TCP header make 1500, the largest packet
// that still goes into mtuBuf.
TEST(PackTCP, AFullSegmentFillsTheWholeBuffer) {
  Bytes payload(1460);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  auto p = Segment(payload);
  ASSERT_FALSE(tunstack::packTCP(*p));
  ASSERT_EQ(p->wire.size(), 1500u);
  EXPECT_EQ(p->wire.data(), p->mtuBuf->data());

  packet::IPv4 ip;
  packet::TCP tcp;
  ASSERT_FALSE(packet::ParseIPv4(p->wire, ip));
  ASSERT_FALSE(packet::ParseTCP(ip.Payload, tcp));
  EXPECT_EQ(ip.Length, 1500);
  EXPECT_EQ(packet::Checksum({packet::Bytes(p->wire).first(20)}), 0);
  EXPECT_TRUE(TCPChecksumValid(ip));
  EXPECT_EQ(Bytes(tcp.Payload.begin(), tcp.Payload.end()), payload);
  EXPECT_EQ(tcp.SrcPort, 443);
  EXPECT_TRUE(tcp.ACK);
  // the record now refers to its own buffer, not to the caller's payload
  EXPECT_EQ(p->tcp.Payload.data(), p->mtuBuf->data() + 40);
}

// The MSS option adds 4 bytes to the 20-byte TCP header, so the packet has 20 + 24 = 44 bytes and
// the data offset is 24 / 4 = 6 words.
TEST(PackTCP, ASynAckWithMSSHasA24ByteHeader) {
  static const std::array<std::uint8_t, 2> mss{0x05, 0xB4};
  auto p = Segment({});
  p->tcp.SYN = true;
  // Kind 2, then the length 4, which counts the kind and length bytes as well as the two bytes of
  // data.
  p->tcp.Options.push_back({2, 4, mss});
  ASSERT_FALSE(tunstack::packTCP(*p));
  EXPECT_EQ(p->wire.size(), 44u);
  packet::IPv4 ip;
  packet::TCP tcp;
  ASSERT_FALSE(packet::ParseIPv4(p->wire, ip));
  ASSERT_FALSE(packet::ParseTCP(ip.Payload, tcp));
  EXPECT_EQ(tcp.DataOffset, 6);
  ASSERT_EQ(tcp.Options.size(), 1u);
  EXPECT_EQ(tcp.Options[0].OptionData[1], 0xB4);
  EXPECT_TRUE(TCPChecksumValid(ip));
}

// Past 1500 bytes (for a device that segments TCP itself) a segment has storage of its own,
// up to the largest IPv4 datagram; a payload already in the record is kept until copied.
TEST(PackTCP, ALargeSegmentHasItsOwnStorageUpToTheLargestDatagram) {
  // 1461 is the first size that no longer fits 1500 bytes with its headers; 65495 + 40 = 65535 is
  // the largest total length the 16-bit field can hold.
  for (std::size_t size : {1461u, 30000u, 65495u}) {
    SCOPED_TRACE(size);
    Bytes payload(size);
    // Neighbouring bytes differ, so a payload that ends up shifted by one, as the repacking below
    // could cause, does not compare equal.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    auto p = Segment(payload);
    ASSERT_FALSE(tunstack::packTCP(*p));
    ASSERT_EQ(p->wire.size(), size + 40);
    EXPECT_EQ(p->mtuBuf, nullptr);
    // The headers stay 40 bytes long while the payload now begins one byte later, so source and
    // destination can overlap. The old storage must also outlive the copy.
    p->tcp.Payload = p->tcp.Payload.subspan(1);  // repacked from its own storage
    ASSERT_FALSE(tunstack::packTCP(*p));
    packet::IPv4 ip;
    packet::TCP tcp;
    ASSERT_FALSE(packet::ParseIPv4(p->wire, ip));
    ASSERT_FALSE(packet::ParseTCP(ip.Payload, tcp));
    EXPECT_EQ(ip.Length, size + 39);
    EXPECT_TRUE(TCPChecksumValid(ip));
    EXPECT_EQ(Bytes(tcp.Payload.begin(), tcp.Payload.end()), Bytes(payload.begin() + 1, payload.end()));
  }
}

TEST(PackTCP, RefusesASegmentLargerThanADatagram) {
  // One byte more than the largest payload above: 65496 + 40 = 65536, which would wrap to 0 in the
  // length field.
  Bytes payload(65496);
  auto p = Segment(payload);
  std::error_code ec = tunstack::packTCP(*p);
  EXPECT_TRUE(ec == tunstack::Errc::kSegmentTooLarge);
  EXPECT_EQ(ec.message(), "TCP segment of 65536 bytes does not fit an IPv4 datagram");
}

// The reset takes its sequence number from the segment's acknowledgement number. It acknowledges
// the sequence number plus the payload size, with an empty segment counted as 1: 1000 + 10 = 1010,
// but 1000 + 0 gives 1001. The arithmetic is modulo 2^32, so 0xFFFFFFFF + 1 gives 0.
TEST(Rst, AnswersTheOtherWay) {
  struct Case {
    const char* name;
    std::uint32_t seq, ack;
    std::size_t payload;
    std::uint32_t want_seq, want_ack;
  };
  const Case cases[] = {
      {"segment with 10 bytes, nothing acknowledged", 1000, 0, 10, 0, 1010},
      {"bare SYN", 1000, 0, 0, 0, 1001},
      {"segment acknowledging 777", 5, 777, 0, 777, 6},
      {"sequence number wrapping", 0xFFFFFFFFu, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The arguments describe the segment being answered, source first; the reset comes back with
    // addresses and ports exchanged.
    auto p = tunstack::rst(kApp, kRemote, 51000, 443, c.seq, c.ack, c.payload);
    packet::IPv4 ip;
    packet::TCP tcp;
    ASSERT_FALSE(packet::ParseIPv4(p->wire, ip)) << c.name;
    ASSERT_FALSE(packet::ParseTCP(ip.Payload, tcp)) << c.name;
    EXPECT_EQ(ip.SrcIP, kRemote) << c.name;
    EXPECT_EQ(ip.DstIP, kApp) << c.name;
    EXPECT_EQ(ip.TTL, 64) << c.name;
    EXPECT_EQ(tcp.SrcPort, 443) << c.name;
    EXPECT_EQ(tcp.DstPort, 51000) << c.name;
    EXPECT_TRUE(tcp.RST && tcp.ACK && !tcp.SYN && !tcp.FIN) << c.name;
    EXPECT_EQ(tcp.Window, 65535) << c.name;
    EXPECT_EQ(tcp.Seq, c.want_seq) << c.name;
    EXPECT_EQ(tcp.Ack, c.want_ack) << c.name;
    EXPECT_TRUE(TCPChecksumValid(ip)) << c.name;
  }
}

TEST(Rst, ByPacketTakesTheSegmentsFields) {
  Bytes payload(10);
  auto segment = Segment(payload);
  segment->tcp.Seq = 1000;
  ASSERT_FALSE(tunstack::packTCP(*segment));
  auto p = tunstack::rstByPacket(*segment);
  EXPECT_EQ(p->tcp.Ack, 1010u);
  EXPECT_EQ(p->tcp.DstPort, 443);
  EXPECT_EQ(p->ip.DstIP, kRemote);
}

// Offsets count units of 8 bytes, so a full fragment of 1480 bytes advances them by 185. 3000
// bytes split into 1480, 1480 and 40 at offsets 0, 185 and 370. Flag 1 (more fragments) is set on
// all but the last. A start offset is added to each, so 10 is followed by 195, and empty data
// still yields one packet.
TEST(GenFragments, SplitsAt1480Bytes) {
  struct Case {
    std::size_t size;
    std::uint16_t offset;
    std::vector<std::size_t> sizes;
    std::vector<std::uint16_t> offsets;
    std::vector<std::uint8_t> flags;
  };
  const Case cases[] = {
      {3000, 0, {1480, 1480, 40}, {0, 185, 370}, {1, 1, 0}},
      {1480, 0, {1480}, {0}, {0}},
      {1481, 10, {1480, 1}, {10, 195}, {1, 0}},
      {0, 0, {0}, {0}, {0}},
  };
  for (const auto& c : cases) {
    Bytes data(c.size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    packet::IPv4 ip;
    ip.Id = 4242;
    ip.TTL = 64;
    ip.Protocol = packet::kProtocolUDP;
    ip.SrcIP = kRemote;
    ip.DstIP = kApp;
    std::vector<tunstack::IPPacketPtr> out;
    ASSERT_FALSE(tunstack::genFragments(ip, c.offset, data, out)) << c.size;
    ASSERT_EQ(out.size(), c.sizes.size()) << c.size;
    Bytes joined;
    for (std::size_t i = 0; i < out.size(); ++i) {
      packet::IPv4 back;
      ASSERT_FALSE(packet::ParseIPv4(out[i]->wire, back));
      EXPECT_EQ(back.Payload.size(), c.sizes[i]) << c.size << " #" << i;
      EXPECT_EQ(back.FragOffset, c.offsets[i]) << c.size << " #" << i;
      EXPECT_EQ(back.Flags, c.flags[i]) << c.size << " #" << i;
      EXPECT_EQ(back.Id, 4242);
      EXPECT_EQ(back.Length, 20 + c.sizes[i]);
      EXPECT_EQ(back.SrcIP, kRemote);
      EXPECT_EQ(packet::Checksum({packet::Bytes(out[i]->wire).first(20)}), 0);
      for (auto b : back.Payload) joined.push_back(b);
    }
    EXPECT_EQ(joined, data) << c.size;
  }
}

// The offset field has 13 bits, so it ends at 8191. The first fragment at 8100 would fit; the
// second, at 8100 + 185 = 8285, does not.
TEST(GenFragments, RefusesOffsetsPastTheField) {
  Bytes data(3000);
  packet::IPv4 ip;
  std::vector<tunstack::IPPacketPtr> out;
  std::error_code ec = tunstack::genFragments(ip, 8100, data, out);
  EXPECT_EQ(ec.message(), "fragment offset 8285 beyond the largest of 8191");
}

TEST(CopyTCPPacket, OwnsItsBytes) {
  for (std::size_t payload_size : {std::size_t{100}, std::size_t{3000}}) {
    Bytes payload(payload_size, 0x5A);
    auto original = Segment(std::span(payload).first(std::min<std::size_t>(payload_size, 1460)));
    ASSERT_FALSE(tunstack::packTCP(*original));
    Bytes raw(original->wire.begin(), original->wire.end());
    if (payload_size > 1460) {  // a reassembled segment larger than the buffer
      // Grows the packed bytes by hand and writes the new total length in network byte order: 3040
      // is 0x0B 0xE0. The checksums are left as they were, and the copy must succeed all the same.
      raw.resize(payload_size + 40, 0x5A);
      raw[2] = static_cast<std::uint8_t>(raw.size() >> 8);
      raw[3] = static_cast<std::uint8_t>(raw.size());
    }
    auto copy = tunstack::copyTCPPacket(raw);
    ASSERT_TRUE(copy);
    // Wiping the source exposes any field or payload that still refers to it.
    std::fill(raw.begin(), raw.end(), 0);
    EXPECT_EQ(copy->tcp.SrcPort, 443);
    EXPECT_EQ(copy->tcp.Payload.size(), payload_size);
    EXPECT_EQ(copy->tcp.Payload[0], 0x5A);
    EXPECT_EQ(bool(copy->mtuBuf), payload_size <= 1460);
  }
  // Ten bytes cannot hold even the 20-byte IPv4 header, so the result is null.
  EXPECT_FALSE(tunstack::copyTCPPacket(Bytes(10)));
}

TEST(PackTCP, RepacksASegmentWhosePayloadLivesInItsOwnLargeBuffer) {
  // 1530 bytes read with 40 bytes of IP options and 40 of TCP options: held in its own buffer
  Bytes raw(1530, 0x77);
  // Version 4 and a header length of 15 words, which is 60 bytes.
  raw[0] = 0x4F;
  raw[2] = 1530 >> 8, raw[3] = 1530 & 0xFF;
  raw[9] = packet::kProtocolTCP;
  std::fill(raw.begin() + 20, raw.begin() + 60, 1);  // no-op options
  // The TCP header starts at 60, and the upper half of its byte 12 is its length in words, again
  // 15. The payload thus starts at 120 and has 1530 - 120 = 1410 bytes.
  raw[60 + 12] = 15 << 4;
  std::fill(raw.begin() + 80, raw.begin() + 120, 1);
  auto p = tunstack::copyTCPPacket(raw);
  ASSERT_TRUE(p);
  ASSERT_FALSE(p->mtuBuf);
  ASSERT_EQ(p->tcp.Payload.size(), 1410u);
  // the same payload sent on without options
  packet::Bytes payload = p->tcp.Payload;
  // The view is saved before the resets and put back after them. Without options the packet needs
  // only 1410 + 40 = 1450 bytes, which would fit mtuBuf, so the large buffer holding the payload
  // must survive until it has been copied.
  p->ip.Reset();
  p->ip.Version = 4;
  p->tcp.Reset();
  p->tcp.Payload = payload;
  ASSERT_FALSE(tunstack::packTCP(*p));
  EXPECT_EQ(p->wire.size(), 1450u);
  EXPECT_EQ(p->tcp.Payload[1409], 0x77);
}

// The first record is released at the end of the inner block and may be handed out again. Segment
// sets only some of the fields, so values left from an earlier use would leak into the next
// packet.
TEST(PacketPools, ReleasedRecordsComeBackEmpty) {
  {
    auto p = Segment({});
    ASSERT_FALSE(tunstack::packTCP(*p));
  }
  auto p = tunstack::newTCPPacket();
  EXPECT_FALSE(p->mtuBuf);
  EXPECT_TRUE(p->wire.empty());
  EXPECT_EQ(p->tcp.SrcPort, 0);
  EXPECT_FALSE(p->tcp.ACK);
  EXPECT_EQ(p->ip.SrcIP, (packet::IPv4Address{}));
}

}  // namespace
