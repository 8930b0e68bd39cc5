// Building IPv4, TCP and UDP headers into caller buffers: header lengths with options and
// padding, the wrong-size buffer errors, checksums that verify, and parse(serialise(x)) == x.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tunstack/packet/errors.h"
#include "tunstack/packet/ipv4.h"
#include "tunstack/packet/tcp.h"
#include "tunstack/packet/udp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A record is filled in, serialised into a buffer that must have exactly the header's size, and
// then parsed back or summed. HeaderLength works out the padded option size and updates the header
// length field and padding with it, while Serialize also sets the checksum and, for IPv4 and UDP,
// the total length. The TCP and UDP checksums cover a pseudo-header made by the IPv4 record, so
// that has to be written first. SampleIPv4 gives each test a fresh valid record to alter.
packet::IPv4 SampleIPv4() {
  packet::IPv4 ip;
  ip.Version = 4;
  ip.TOS = 0x10;
  ip.Id = 0xABCD;
  ip.Flags = packet::kFlagDontFragment;
  ip.FragOffset = 0x1ABC;
  ip.TTL = 64;
  ip.Protocol = packet::kProtocolTCP;
  ip.SrcIP = {203, 0, 113, 7};
  ip.DstIP = {10, 9, 9, 2};
  return ip;
}

TEST(IPv4Serialize, WritesAHeaderThatParsesBackAndSumsToZero) {
  packet::IPv4 ip = SampleIPv4();
  ASSERT_EQ(ip.HeaderLength(), 20);
  // Filling with 0xEE instead of zero exposes header bytes that Serialize fails to write.
  Bytes b(20 + 5, 0xEE);
  ASSERT_FALSE(ip.Serialize(std::span(b).first(20), 5));
  EXPECT_EQ(ip.Length, 25);
  // The header now includes its checksum, so a correct one brings the sum to 0. The old 0xEE bytes
  // in the checksum field must not have been counted when it was computed.
  EXPECT_EQ(packet::Checksum({packet::Bytes(b).first(20)}), 0);

  packet::IPv4 back;
  ASSERT_FALSE(packet::ParseIPv4(b, back));
  EXPECT_EQ(back.Version, 4);
  EXPECT_EQ(back.IHL, 5);
  EXPECT_EQ(back.TOS, 0x10);
  EXPECT_EQ(back.Length, 25);
  EXPECT_EQ(back.Id, 0xABCD);
  EXPECT_EQ(back.Flags, packet::kFlagDontFragment);
  EXPECT_EQ(back.FragOffset, 0x1ABC);
  EXPECT_EQ(back.TTL, 64);
  EXPECT_EQ(back.Protocol, packet::kProtocolTCP);
  EXPECT_EQ(back.Checksum, ip.Checksum);
  EXPECT_EQ(back.SrcIP, ip.SrcIP);
  EXPECT_EQ(back.DstIP, ip.DstIP);
  EXPECT_EQ(back.Payload.size(), 5u);
}

TEST(IPv4Serialize, OptionsAreRoundedUpToWholeWords) {
  std::array<std::uint8_t, 3> data{1, 2, 3};
  packet::IPv4 ip = SampleIPv4();
  ip.Options.push_back({1, 1, {}});
  ip.Options.push_back({7, 5, data});
  // The options take 1 + 5 = 6 bytes, rounded up to 8. IHL is checked before Serialize runs, so
  // this call must already have set it to 28 / 4 = 7.
  ASSERT_EQ(ip.HeaderLength(), 28);  // 6 option bytes padded to 8
  EXPECT_EQ(ip.IHL, 7);
  Bytes b(28, 0xEE);
  ASSERT_FALSE(ip.Serialize(b, 0));
  EXPECT_EQ(Bytes(b.begin() + 20, b.end()), (Bytes{1, 7, 5, 1, 2, 3, 0, 0}));
  packet::IPv4 back;
  ASSERT_FALSE(packet::ParseIPv4(b, back));
  // The two padding zeros read back as two end-of-list options, beside the two that were put in.
  EXPECT_EQ(back.Options.size(), 4u);
}

TEST(Serializers, RejectWrongBuffersWithTheirTexts) {
  // The size of 64 is just enough for the cases with 41 one-byte options: 20 + 44 bytes.
  std::array<std::uint8_t, 64> buf{};
  std::array<std::uint8_t, 4> long_data{};
  struct Case {
    const char* name;
    std::function<std::error_code()> run;
    std::string error;
  };
  // Every lambda builds its own record, so the rows do not affect each other; they borrow the two
  // arrays above and must run while those exist.
  const Case cases[] = {
      {"IPv4 header of 19", [&] { auto ip = SampleIPv4(); return ip.Serialize(std::span(buf).first(19), 0); },
       "incorrect buffer size: 19 buffer given, 20 needed"},
      {"pseudo-header of 11", [&] { return SampleIPv4().PseudoHeader(std::span(buf).first(11), 6, 20); },
       "incorrect buffer size: 11 buffer given, 12 needed"},
      {"TCP header of 21", [&] { packet::TCP tcp; return tcp.Serialize(std::span(buf).first(21), {}); },
       "incorrect buffer size: 21 buffer given, 20 needed"},
      {"UDP header of 7", [&] { packet::UDP udp; return udp.Serialize(std::span(buf).first(7), {}); },
       "incorrect buffer size: 7 buffer given, 8 needed"},
      {"IPv4 option data longer than its length",
       [&] {
         // An option of length 4 has room for 2 data bytes, but 4 are given.
         auto ip = SampleIPv4();
         ip.Options.push_back({7, 4, long_data});
         // The buffer is cut to what HeaderLength asks for, so the size check passes and the
         // option error is the one reported.
         return ip.Serialize(std::span(buf).first(static_cast<std::size_t>(ip.HeaderLength())), 0);
       },
       "option length is smaller than length of option data"},
      {"IPv4 options over 40 bytes",
       [&] {
         auto ip = SampleIPv4();
         // Forty-one bytes are rounded up to 44, the number in the error text. Exactly 40 would
         // still fit.
         for (int i = 0; i < 41; ++i) ip.Options.push_back({1, 1, {}});
         return ip.Serialize(std::span(buf).first(static_cast<std::size_t>(ip.HeaderLength())), 0);
       },
       "IP options too long: 44 bytes > 40"},
      {"TCP options over 40 bytes",
       [&] {
         packet::TCP tcp;
         for (int i = 0; i < 41; ++i) tcp.Options.push_back({1, 1, {}});
         return tcp.Serialize(std::span(buf).first(static_cast<std::size_t>(tcp.HeaderLength())), {});
       },
       "TCP options too long: 44 bytes > 40"},
      {"IPv4 total over 65535", [&] { auto ip = SampleIPv4(); return ip.Serialize(std::span(buf).first(20), 65516); },
       "IP length too large: 65536 bytes > 65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run().message(), c.error) << c.name;
}

struct TCPOptionCase {
  const char* name;
  std::vector<packet::TCPOption> options;
  int header_length;
  std::size_t padding;
};

TEST(TCPSerialize, OptionsArePaddedToWholeWords) {
  static const std::array<std::uint8_t, 2> mss{0x05, 0xB4};
  static const std::array<std::uint8_t, 1> scale{7};
  const TCPOptionCase cases[] = {
      {"no options", {}, 20, 0},
      {"MSS", {{2, 4, mss}}, 24, 0},
      {"a single 3-byte option", {{3, 3, scale}}, 24, 1},
      {"no-op and SACK permitted", {{1, 1, {}}, {4, 2, {}}}, 24, 1},
  };
  for (const auto& c : cases) {
    packet::TCP tcp;
    tcp.Options = c.options;
    // This call comes first because the checks of DataOffset and Padding below read what it works
    // out.
    EXPECT_EQ(tcp.HeaderLength(), c.header_length) << c.name;
    EXPECT_EQ(tcp.DataOffset, c.header_length / 4) << c.name;
    EXPECT_EQ(tcp.Padding.size(), c.padding) << c.name;
    // Padding left at 0xEE would be parsed as an option and not as an end of list, so the parse
    // below also proves that the padding is written.
    Bytes hdr(static_cast<std::size_t>(tcp.HeaderLength()), 0xEE);
    ASSERT_FALSE(tcp.Serialize(hdr, {})) << c.name;
    packet::TCP back;
    ASSERT_FALSE(packet::ParseTCP(hdr, back)) << c.name;
    ASSERT_EQ(back.Options.size(), c.options.size() + c.padding) << c.name;  // padding reads as ends
    for (std::size_t i = 0; i < c.options.size(); ++i) {
      EXPECT_EQ(back.Options[i].OptionType, c.options[i].OptionType) << c.name;
      // The form with four iterators also compares the sizes, so missing or extra option data
      // fails.
      EXPECT_TRUE(std::equal(back.Options[i].OptionData.begin(), back.Options[i].OptionData.end(),
                             c.options[i].OptionData.begin(), c.options[i].OptionData.end())) << c.name;
    }
  }
}

TEST(TCPSerialize, FieldsAndFlagsParseBackAndTheChecksumVerifies) {
  packet::IPv4 ip = SampleIPv4();
  const std::array<std::uint8_t, 5> payload{'h', 'e', 'l', 'l', 'o'};
  // Steps of 37 try 14 of the 512 combinations, from 0 to 481. Each of the nine flags is set in at
  // least one of them and clear in the first.
  for (int flags = 0; flags < 0x200; flags += 0x25) {
    packet::TCP tcp;
    tcp.SrcPort = 443;
    tcp.DstPort = 51000;
    tcp.Seq = 0xFFFFFFF0u;
    tcp.Ack = 12345;
    tcp.FIN = flags & 1, tcp.SYN = flags & 2, tcp.RST = flags & 4, tcp.PSH = flags & 8, tcp.ACK = flags & 16;
    // Assigning to bool turns any nonzero value into true, so 128 and 256 need no shifting.
    tcp.URG = flags & 32, tcp.ECE = flags & 64, tcp.CWR = flags & 128, tcp.NS = flags & 256;
    tcp.Window = 65535;
    tcp.Urgent = 3;
    tcp.Payload = payload;
    // pseudo-header, header and payload in one buffer, as a packet is built
    Bytes b(12 + 20 + payload.size());
    // The payload has to be in place before Serialize, because the checksum covers it. Bytes 0 to
    // 11 are the pseudo-header, 12 to 31 the TCP header and 32 to 36 the payload.
    std::copy(payload.begin(), payload.end(), b.begin() + 32);
    // The length given is that of the TCP segment, 20 + 5 = 25, without the pseudo-header.
    ASSERT_FALSE(ip.PseudoHeader(std::span(b).first(12), packet::kProtocolTCP, 25));
    // This view includes the header bytes that Serialize is about to write, so the same view
    // serves to compute the checksum and then to verify it.
    packet::Bytes all(b);
    ASSERT_FALSE(tcp.Serialize(std::span(b).subspan(12, 20), std::span(&all, 1)));
    EXPECT_EQ(packet::Checksum({all}), 0) << flags;

    packet::TCP back;
    // The pseudo-header exists only for the checksum and is skipped before parsing.
    ASSERT_FALSE(packet::ParseTCP(packet::Bytes(b).subspan(12), back));
    EXPECT_EQ(back.SrcPort, 443);
    EXPECT_EQ(back.DstPort, 51000);
    EXPECT_EQ(back.Seq, 0xFFFFFFF0u);
    EXPECT_EQ(back.Ack, 12345u);
    EXPECT_EQ(back.FIN, tcp.FIN);
    EXPECT_EQ(back.SYN, tcp.SYN);
    EXPECT_EQ(back.RST, tcp.RST);
    EXPECT_EQ(back.PSH, tcp.PSH);
    EXPECT_EQ(back.ACK, tcp.ACK);
    EXPECT_EQ(back.URG, tcp.URG);
    EXPECT_EQ(back.ECE, tcp.ECE);
    EXPECT_EQ(back.CWR, tcp.CWR);
    EXPECT_EQ(back.NS, tcp.NS);
    EXPECT_EQ(back.Checksum, tcp.Checksum);
    EXPECT_EQ(back.Urgent, 3);
    EXPECT_EQ(back.Payload.size(), 5u);
  }
}

TEST(UDPSerialize, SetsLengthAndAChecksumThatVerifies) {
  packet::IPv4 ip = SampleIPv4();
  const std::array<std::uint8_t, 3> payload{1, 2, 3};
  packet::UDP udp;
  udp.SrcPort = 53;
  udp.DstPort = 50000;
  udp.Payload = payload;
  Bytes b(12 + 8);
  ASSERT_FALSE(ip.PseudoHeader(std::span(b).first(12), packet::kProtocolUDP, 11));
  // Here the payload stays in its own array. It is the last part because its 3 bytes are an odd
  // count, and an odd buffer is summed as if padded. The middle part views the header that
  // Serialize writes.
  const packet::Bytes parts[] = {packet::Bytes(b).first(12), packet::Bytes(b).subspan(12), payload};
  ASSERT_FALSE(udp.Serialize(std::span(b).subspan(12), parts));
  // The 8 header bytes plus the 3 of udp.Payload, matching the length given to the pseudo-header.
  EXPECT_EQ(udp.Length, 11);
  EXPECT_EQ(packet::Checksum(parts), 0);
  EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 18), (Bytes{0, 53, 0xC3, 0x50, 0, 11}));
}

TEST(PseudoHeader, HoldsAddressesProtocolAndLength) {
  Bytes b(12);
  // Two different length bytes would reveal a swapped byte order.
  ASSERT_FALSE(SampleIPv4().PseudoHeader(b, packet::kProtocolUDP, 0x0102));
  EXPECT_EQ(b, (Bytes{203, 0, 113, 7, 10, 9, 9, 2, 0, 17, 1, 2}));
}

}  // namespace
