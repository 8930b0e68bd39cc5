// Parsing IPv4, TCP and UDP bytes: every length check with its error text, options, and
// payloads that are views into the caller's buffer.
#include <gtest/gtest.h>

#include <string>

#include "tests/tunstack/packet_bytes.h"
#include "tunstack/packet/errors.h"
#include "tunstack/packet/ipv4.h"
#include "tunstack/packet/tcp.h"
#include "tunstack/packet/udp.h"

namespace {

using packettest::Bytes;
using packettest::IPv4Bytes;
using packettest::TCPBytes;

// The parsers are fed bytes from the packettest builders, and the tests check either the exact
// error text or the fields of the filled record. ErrorCase rows serve both the IPv4 and the TCP
// rejection tables. Payload, option data and padding are views, which the tests prove by comparing
// pointers with offsets into the input, so that buffer has to outlive any use of them. Payloads
// run to the end of the buffer given, whatever a length field says.
struct ErrorCase {
  const char* name;
  Bytes bytes;
  std::string error;
};

TEST(ParseIPv4, RejectsBadLengthsWithTheirTexts) {
  const Bytes twenty = IPv4Bytes(5, 20);
  // Each row gets past the checks that come before its own. The IHL 15 row has all 60 header bytes
  // in its buffer, so it fails only because 60 exceeds Length 40; its text shows IHL in words
  // beside Length in bytes. The IHL 6 row needs 24 bytes and has 20.
  const ErrorCase cases[] = {
      {"buffer of 19 bytes", Bytes(twenty.begin(), twenty.end() - 1),
       "Invalid (too small) IP packet (19 < 20 bytes)"},
      {"Length 19 with more bytes there", IPv4Bytes(5, 19, {}, 30), "Invalid (too small) IP length (19 < 20)"},
      {"IHL 4", IPv4Bytes(4, 40, {}, 20), "Invalid (too small) IP header length (4 < 5)"},
      {"IHL 15 with Length 40", IPv4Bytes(15, 40, {}, 40), "Invalid IP header length > IP length (15 > 40)"},
      {"IHL past the buffer", IPv4Bytes(6, 24), "Not all IP header bytes available"},
      {"option longer than the header", IPv4Bytes(6, 24, {7, 9, 0, 0}),
       "IP option length exceeds remaining IP header size, option type 7 length 9"},
      {"option length below 2", IPv4Bytes(6, 24, {7, 1, 0, 0}),
       "Invalid IP option length, option type 7: length byte missing or below 2"},
      {"option length byte missing", IPv4Bytes(6, 24, {1, 1, 1, 7}),
       "Invalid IP option length, option type 7: length byte missing or below 2"},
  };
  for (const auto& c : cases) {
    packet::IPv4 ip;
    EXPECT_EQ(packet::ParseIPv4(c.bytes, ip).message(), c.error) << c.name;
  }
}

TEST(ParseIPv4, ReadsTheFixedHeader) {
  Bytes b = IPv4Bytes(5, 20);
  packet::IPv4 ip;
  ASSERT_FALSE(packet::ParseIPv4(b, ip));
  EXPECT_EQ(ip.Version, 4);
  EXPECT_EQ(ip.IHL, 5);
  EXPECT_EQ(ip.Length, 20);
  EXPECT_EQ(ip.Id, 0x1234);
  // The builder writes 0x2005 here: the top three bits are the flags and the low 13 the offset,
  // which gives more fragments and 5.
  EXPECT_EQ(ip.Flags, packet::kFlagMoreFragments);
  EXPECT_EQ(ip.FragOffset, 5);
  EXPECT_EQ(ip.TTL, 64);
  EXPECT_EQ(ip.Protocol, packet::kProtocolUDP);
  EXPECT_EQ(ip.Checksum, 0xBEEF);
  EXPECT_EQ(ip.SrcIP, (packet::IPv4Address{10, 9, 9, 2}));
  EXPECT_EQ(ip.DstIP, (packet::IPv4Address{203, 0, 113, 7}));
  EXPECT_TRUE(ip.Payload.empty());
  EXPECT_TRUE(ip.Options.empty());
}

TEST(ParseIPv4, PayloadRunsToTheEndOfTheBufferAsAView) {
  Bytes b = IPv4Bytes(5, 28, {}, 8);
  packettest::Append(b, {1, 2, 3}, 0, 0);  // trailing bytes beyond Length
  packet::IPv4 ip;
  ASSERT_FALSE(packet::ParseIPv4(b, ip));
  // The buffer has 31 bytes, so 31 - 20 = 11 remain, not the 8 that Length 28 would give. A caller
  // that wants Length respected has to cut the buffer before parsing.
  EXPECT_EQ(ip.Payload.size(), 11u);
  EXPECT_EQ(ip.Payload.data(), b.data() + 20);
}

TEST(ParseIPv4, ReadsOptionsAndPadding) {
  // no-op, a 4-byte option of kind 7, end of list, then two no-op bytes: the bytes after the
  // end of list are padding, and they are still read as options.
  Bytes b = IPv4Bytes(7, 28, {1, 7, 4, 0xAA, 0xBB, 0, 1, 1});
  packet::IPv4 ip;
  ASSERT_FALSE(packet::ParseIPv4(b, ip));
  ASSERT_EQ(ip.Options.size(), 5u);
  EXPECT_EQ(ip.Options[0].OptionType, 1);
  EXPECT_EQ(ip.Options[0].OptionLength, 1);
  EXPECT_EQ(ip.Options[1].OptionType, 7);
  EXPECT_EQ(ip.Options[1].OptionLength, 4);
  EXPECT_EQ(Bytes(ip.Options[1].OptionData.begin(), ip.Options[1].OptionData.end()), (Bytes{0xAA, 0xBB}));
  // The data starts after the 20 header bytes, the no-op and the option's own type and length
  // bytes: 20 + 1 + 2 = 23.
  EXPECT_EQ(ip.Options[1].OptionData.data(), b.data() + 23);
  EXPECT_EQ(ip.Options[2].OptionType, 0);
  // The end of list sits at byte 25, so the padding is bytes 26 and 27, the same two bytes that
  // also appear as the last two options.
  EXPECT_EQ(ip.Padding.size(), 2u);
  EXPECT_EQ(ip.Padding.data(), b.data() + 26);
}

TEST(ParseIPv4, EveryZeroAfterAnEndOfListIsOneMoreEnd) {
  Bytes b = IPv4Bytes(6, 24, {0, 0, 0, 0});
  packet::IPv4 ip;
  ASSERT_FALSE(packet::ParseIPv4(b, ip));
  EXPECT_EQ(ip.Options.size(), 4u);
  // Each end of list moves the start of the padding behind itself, so after the fourth zero
  // nothing is left.
  EXPECT_TRUE(ip.Padding.empty());  // the bytes after the last end of list
}

TEST(ParseIPv4, AReusedRecordForgetsThePreviousPacket) {
  Bytes with_options = IPv4Bytes(6, 24, {1, 1, 1, 1}, 0);
  Bytes plain = IPv4Bytes(5, 20);
  packet::IPv4 ip;
  ASSERT_FALSE(packet::ParseIPv4(with_options, ip));
  // The same record is passed again without being cleared by the caller; leftovers would show up
  // as options of a packet that has none.
  ASSERT_FALSE(packet::ParseIPv4(plain, ip));
  EXPECT_TRUE(ip.Options.empty());
  EXPECT_TRUE(ip.Padding.empty());
}

TEST(ParseTCP, RejectsBadLengthsWithTheirTexts) {
  // An option type in the last header byte has no length byte, and the TCP parser reports that as
  // length 1, the same text as for a real length of 1. Data offset 6 without options asks for 24
  // bytes where 20 exist.
  const ErrorCase cases[] = {
      {"segment of 19 bytes", Bytes(19, 0), "payload too small for TCP: 19 bytes"},
      {"data offset 4", TCPBytes(4), "Invalid TCP data offset 4 < 5"},
      {"data offset past the segment", TCPBytes(6), "TCP data offset greater than packet length"},
      {"option length 1", TCPBytes(6, {8, 1, 0, 0}), "Invalid TCP option length 1 < 2"},
      {"option length past the header", TCPBytes(6, {8, 10, 0, 0}), "Invalid TCP option length 10 exceeds remaining 4 bytes"},
      {"option length byte missing", TCPBytes(6, {1, 1, 1, 8}), "Invalid TCP option length 1 < 2"},
  };
  for (const auto& c : cases) {
    packet::TCP tcp;
    EXPECT_EQ(packet::ParseTCP(c.bytes, tcp).message(), c.error) << c.name;
  }
}

TEST(ParseTCP, ReadsFieldsFlagsAndPayload) {
  // The value 0xFF sets the eight flags of byte 13, and ns sets the lowest bit of byte 12, which
  // becomes 0x51. The check for DataOffset 5 thus also shows that NS does not leak into the
  // offset.
  Bytes b = TCPBytes(5, {}, 10, 0xFF, true);
  packet::TCP tcp;
  ASSERT_FALSE(packet::ParseTCP(b, tcp));
  EXPECT_EQ(tcp.SrcPort, 51000);
  EXPECT_EQ(tcp.DstPort, 443);
  EXPECT_EQ(tcp.Seq, 0x01020304u);
  EXPECT_EQ(tcp.Ack, 0xA0B0C0D0u);
  EXPECT_EQ(tcp.DataOffset, 5);
  EXPECT_TRUE(tcp.FIN && tcp.SYN && tcp.RST && tcp.PSH && tcp.ACK && tcp.URG && tcp.ECE && tcp.CWR && tcp.NS);
  EXPECT_EQ(tcp.Window, 65535);
  EXPECT_EQ(tcp.Checksum, 0x1111);
  EXPECT_EQ(tcp.Urgent, 7);
  EXPECT_EQ(tcp.Payload.size(), 10u);
  EXPECT_EQ(tcp.Payload.data(), b.data() + 20);
  EXPECT_EQ(tcp.HeaderLength(), 20);
}

TEST(ParseTCP, EachFlagBitIsItsOwn) {
  struct FlagCase {
    std::uint8_t byte;
    // A pointer to member lets one loop check a different flag in each row.
    bool packet::TCP::*flag;
  };
  const FlagCase cases[] = {
      {0x01, &packet::TCP::FIN}, {0x02, &packet::TCP::SYN}, {0x04, &packet::TCP::RST}, {0x08, &packet::TCP::PSH},
      {0x10, &packet::TCP::ACK}, {0x20, &packet::TCP::URG}, {0x40, &packet::TCP::ECE}, {0x80, &packet::TCP::CWR},
  };
  for (const auto& c : cases) {
    packet::TCP tcp;
    // The segment is a temporary that dies with this statement, so only the flags, which are plain
    // values, may be read from the record afterwards.
    ASSERT_FALSE(packet::ParseTCP(TCPBytes(5, {}, 0, c.byte), tcp));
    // Each bool counts as 0 or 1. NS is in the sum too, so a stray bit in any of the nine flags
    // makes the count differ from 1.
    int set = tcp.FIN + tcp.SYN + tcp.RST + tcp.PSH + tcp.ACK + tcp.URG + tcp.ECE + tcp.CWR + tcp.NS;
    EXPECT_TRUE(tcp.*c.flag) << int(c.byte);
    EXPECT_EQ(set, 1) << int(c.byte);
  }
}

TEST(ParseTCP, ReadsFiveOptions) {
  // MSS, no-op, window scale, SACK permitted, time stamps: 20 option bytes.
  Bytes options = {2, 4, 0x05, 0xB4, 1, 3, 3, 7, 4, 2, 8, 10, 1, 2, 3, 4, 5, 6, 7, 8};
  // The options take 4 + 1 + 3 + 2 + 10 = 20 bytes, so the header is 40 bytes and the data offset
  // 10.
  Bytes b = TCPBytes(10, options, 3);
  packet::TCP tcp;
  ASSERT_FALSE(packet::ParseTCP(b, tcp));
  ASSERT_EQ(tcp.Options.size(), 5u);
  const std::uint8_t kinds[] = {2, 1, 3, 4, 8};
  const std::uint8_t lengths[] = {4, 1, 3, 2, 10};
  // Data is the option length less its type and length bytes; a no-op is a single byte and has
  // none.
  const std::size_t data_sizes[] = {2, 0, 1, 0, 8};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(tcp.Options[i].OptionType, kinds[i]) << i;
    EXPECT_EQ(tcp.Options[i].OptionLength, lengths[i]) << i;
    EXPECT_EQ(tcp.Options[i].OptionData.size(), data_sizes[i]) << i;
  }
  EXPECT_EQ(tcp.Options[0].OptionData[0], 0x05);
  // The time stamp option begins at 20 + 4 + 1 + 3 + 2 = 30, and its data two bytes later.
  EXPECT_EQ(tcp.Options[4].OptionData.data(), b.data() + 32);
  EXPECT_EQ(tcp.Payload.size(), 3u);
  EXPECT_EQ(tcp.HeaderLength(), 40);
}

TEST(ParseTCP, EndOfListLeavesTheRestAsPadding) {
  Bytes b = TCPBytes(6, {1, 0, 1, 1});
  packet::TCP tcp;
  ASSERT_FALSE(packet::ParseTCP(b, tcp));
  // As in IPv4, the two no-ops after the end of list count as options and are also the padding.
  EXPECT_EQ(tcp.Options.size(), 4u);
  EXPECT_EQ(tcp.Padding.size(), 2u);
  EXPECT_EQ(tcp.Padding.data(), b.data() + 22);
}

TEST(ParseUDP, ReadsHeaderAndPayload) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
    std::size_t payload;
  };
  // In the last row Length 9 would leave one payload byte, yet three are expected: a Length that
  // disagrees with the buffer is no error here.
  const Case cases[] = {
      {"7 bytes", Bytes(7, 0), "payload too small for UDP: 7 bytes", 0},
      {"exactly 8 bytes", {0xC3, 0x50, 0, 53, 0, 8, 0x12, 0x34}, "", 0},
      {"payload longer than Length says", {0xC3, 0x50, 0, 53, 0, 9, 0x12, 0x34, 1, 2, 3}, "", 3},
  };
  for (const auto& c : cases) {
    packet::UDP udp;
    std::error_code ec = packet::ParseUDP(c.bytes, udp);
    // The message of a success code is the library's own text and not empty, so success is mapped
    // to an empty string by hand.
    EXPECT_EQ(ec ? ec.message() : "", c.error) << c.name;
    if (ec) continue;
    EXPECT_EQ(udp.SrcPort, 50000) << c.name;
    EXPECT_EQ(udp.DstPort, 53) << c.name;
    EXPECT_EQ(udp.Checksum, 0x1234) << c.name;
    EXPECT_EQ(udp.Payload.size(), c.payload) << c.name;
  }
}

}  // namespace
