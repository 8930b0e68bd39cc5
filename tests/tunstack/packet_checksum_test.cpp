// The Internet checksum over lists of buffers, the pools of header records and the packet
// identification counter.
#include <gtest/gtest.h>

#include <vector>

#include "tunstack/packet/checksum.h"
#include "tunstack/packet/errors.h"
#include "tunstack/packet/ipv4.h"
#include "tunstack/packet/pools.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// These tests check the helpers that packet building rests on. The checksum adds 16-bit big-endian
// words over a list of buffers, folds the carries and inverts the result, so data that holds its
// own checksum sums to 0. Header records come from New functions and go back through a Release
// function or the end of their pointer's scope, and must then show no trace of earlier use. The
// identification counter is shared, so its test compares with the first value it draws.
TEST(Checksum, KnownSums) {
  struct Case {
    const char* name;
    std::vector<Bytes> buffers;
    std::uint16_t sum;
  };
  const Bytes rfc1071 = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  // An IPv4 header that holds its own checksum (0xb1e6).
  const Bytes header = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                        0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  // A lone 0x01 counts as 0x0100, and its inverse is 0xFEFF. In the last row 32768 words of 0xFFFF
  // plus 1 make 0x7FFF8001, which folds to 0x10000, then to 1, and inverts to 0xFFFE; a single
  // fold would lose that carry.
  const Case cases[] = {
      {"nothing", {}, 0xFFFF},
      {"a single odd byte", {{0x01}}, 0xFEFF},
      {"the example of RFC 1071", {rfc1071}, 0x220D},
      {"the same split in even parts", {Bytes(rfc1071.begin(), rfc1071.begin() + 2), Bytes(rfc1071.begin() + 2, rfc1071.end())}, 0x220D},
      {"an odd buffer first sums as if padded", {{0x01}, {0x01}}, 0xFDFF},
      {"a header holding its own checksum", {header}, 0},
      {"all ones", {Bytes(1500, 0xFF)}, 0},
      {"carries fold back more than once", {Bytes(65536, 0xFF), {0x00, 0x01}}, 0xFFFE},
  };
  for (const auto& c : cases) {
    std::vector<packet::Bytes> views(c.buffers.begin(), c.buffers.end());
    EXPECT_EQ(packet::Checksum(views), c.sum) << c.name;
  }
}

TEST(Pools, RecordsComeBackZeroed) {
  static const std::uint8_t data[4] = {1, 2, 3, 4};
  {
    packet::TCPPtr tcp = packet::NewTCP();
    tcp->SrcPort = tcp->DstPort = 80;
    tcp->Seq = tcp->Ack = 9;
    tcp->SYN = tcp->ACK = tcp->NS = tcp->FIN = true;
    tcp->Options.push_back({2, 4, std::span(data).first(2)});
    tcp->Payload = data;
    ASSERT_EQ(tcp->HeaderLength(), 24);
    packet::ReleaseTCP(tcp);
    EXPECT_FALSE(tcp);
  }
  packet::TCPPtr tcp = packet::NewTCP();
  EXPECT_EQ(tcp->SrcPort + tcp->DstPort + tcp->Seq + tcp->Ack + tcp->DataOffset, 0u);
  EXPECT_FALSE(tcp->SYN || tcp->ACK || tcp->NS || tcp->FIN);
  EXPECT_TRUE(tcp->Options.empty());
  EXPECT_TRUE(tcp->Payload.empty());
  EXPECT_EQ(tcp->HeaderLength(), 20);  // not the 24 cached before release

  {
    packet::IPv4Ptr ip = packet::NewIPv4();
    ip->Id = 7;
    ip->SrcIP = {1, 2, 3, 4};
    ip->Options.push_back({7, 6, data});
    ip->Payload = data;
    // The 6 option bytes are rounded up to 8, hence 28. This record has no explicit release;
    // leaving the scope gives it back.
    ASSERT_EQ(ip->HeaderLength(), 28);
  }
  packet::IPv4Ptr ip = packet::NewIPv4();
  EXPECT_EQ(ip->Id, 0);
  EXPECT_EQ(ip->SrcIP, (packet::IPv4Address{}));
  EXPECT_TRUE(ip->Options.empty());
  EXPECT_TRUE(ip->Payload.empty());
  EXPECT_EQ(ip->HeaderLength(), 20);

  {
    packet::UDPPtr udp = packet::NewUDP();
    udp->SrcPort = 53;
    udp->Payload = data;
  }
  packet::UDPPtr udp = packet::NewUDP();
  EXPECT_EQ(udp->SrcPort, 0);
  EXPECT_TRUE(udp->Payload.empty());
}

TEST(NextIPID, CountsUpByOne) {
  std::uint16_t first = packet::NextIPID();
  // The cast brings the int sum back to 16 bits, so the test also holds when the counter wraps
  // from 65535 to 0.
  EXPECT_EQ(packet::NextIPID(), static_cast<std::uint16_t>(first + 1));
  EXPECT_EQ(packet::NextIPID(), static_cast<std::uint16_t>(first + 2));
}

TEST(PacketErrors, CompareByKindWhateverTheirNumbers) {
  std::error_code a = packet::Error(packet::Errc::kTCPTooSmall, 3);
  std::error_code b = packet::Error(packet::Errc::kTCPTooSmall, 19);
  EXPECT_TRUE(a == packet::Errc::kTCPTooSmall);
  EXPECT_TRUE(b == packet::Errc::kTCPTooSmall);
  EXPECT_FALSE(a == packet::Errc::kUDPTooSmall);
  // The numbers 3 and 19 are part of the code's value, so two errors of one kind can differ;
  // compare with the Errc to test for a kind.
  EXPECT_NE(a, b);
  // numbers too large for their field show the largest that fits
  EXPECT_EQ(packet::Error(packet::Errc::kBufferSize, 1u << 20, 300).message(),
            "incorrect buffer size: 262143 buffer given, 255 needed");
}

}  // namespace
