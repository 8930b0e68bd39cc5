// UDP datagrams: parsing in place, the bounds of each address type, and writing back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "socks5/socks5.h"
#include "tests/support/hex.h"

namespace {

using testsupport::BytesOf;
using testsupport::FromHex;
using testsupport::StringOf;

TEST(DatagramTest, ParsesInPlaceAndWritesBackTheSameBytes) {
  // Two reserved bytes, fragment, address type, 4 address bytes, 2 port bytes and 12 of data: 22
  // in all.
  auto buffer = BytesOf(FromHex("0000 00 01 0a000001 0035 000102030405060708090a0b"));
  ASSERT_EQ(buffer.size(), 22u);
  auto [ec, d] = socks5::NewDatagramFromBytes(buffer);
  ASSERT_FALSE(ec);
  EXPECT_EQ(d.Frag, 0);
  EXPECT_EQ(d.Atyp, socks5::ATYPIPv4);
  EXPECT_EQ(d.Address(), "10.0.0.1:53");
  EXPECT_EQ(d.Data.size(), 12u);
  // Everything but a name refers into the receive buffer.
  EXPECT_EQ(d.Rsv.data(), buffer.data());
  // The four leading bytes put the address at 4, the port at 8 and the data at 10.
  EXPECT_EQ(d.DstAddr.data(), buffer.data() + 4);
  EXPECT_EQ(d.DstPort.data(), buffer.data() + 8);
  EXPECT_EQ(d.Data.data(), buffer.data() + 10);
  EXPECT_EQ(d.Bytes(), buffer);
}

TEST(DatagramTest, RejectsDatagramsWithoutAWholeAddressAndOneDataByte) {
  // The shortest valid IPv4 datagram has 4 + 4 + 2 + 1 = 11 bytes and the shortest IPv6 one 23, so
  // the entries without data are one byte short. The length of 5 would swallow the port as part of
  // the name. The entries with ATYP 2 and 0 are otherwise complete, so the type alone must reject
  // them.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"3 bytes", "000000"},
      {"IPv4 without data", "0000 00 01 0a000001 0035"},
      {"IPv4 address cut short", "0000 00 01 0a0000"},
      {"IPv6 without data", "0000 00 04 00000000000000000000000000000001 0035"},
      {"IPv6 address cut short", "0000 00 04 000000000000000000000000000000"},
      {"name without length", "0000 00 03"},
      {"name length 0", "0000 00 03 00 0035 ff"},
      {"name length past the end", "0000 00 03 05 616263 0035"},
      {"name without data", "0000 00 03 03 616263 0035"},
      {"ATYP 2", "0000 00 02 0a000001 0035 ff"},
      {"ATYP 0", "0000 00 00 0a000001 0035 ff"},
  };
  for (const auto& [name, hex] : cases) {
    SCOPED_TRACE(name);
    auto buffer = BytesOf(FromHex(hex));
    EXPECT_EQ(socks5::NewDatagramFromBytes(buffer).ec, socks5::ErrBadRequest);
  }
}

// The other side of the bounds above: the same layouts with a single data byte, 11, 23 and 11
// bytes long, must parse.
TEST(DatagramTest, AcceptsOneDataByteAfterEachAddressType) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0000 00 01 0a000001 0035 ff", "10.0.0.1:53"},
      {"0000 00 04 00000000000000000000000000000001 0035 ff", "[::1]:53"},
      {"0000 00 03 03 616263 0050 ff", "abc:80"},
  };
  for (const auto& [hex, address] : cases) {
    SCOPED_TRACE(address);
    auto buffer = BytesOf(FromHex(hex));
    auto [ec, d] = socks5::NewDatagramFromBytes(buffer);
    ASSERT_FALSE(ec);
    EXPECT_EQ(d.Address(), address);
    EXPECT_EQ(StringOf(d.Data), "\xff");
    EXPECT_EQ(d.Bytes(), buffer);
  }
}

// The parser does not refuse a nonzero fragment number or reserved bytes; acting on them is left
// to the caller.
TEST(DatagramTest, FragmentsAndReservedBytesAreTakenAsTheyCome) {
  auto buffer = BytesOf(FromHex("1234 01 01 0a000001 0035 ff"));
  auto [ec, d] = socks5::NewDatagramFromBytes(buffer);
  ASSERT_FALSE(ec);
  EXPECT_EQ(d.Frag, 1);
  EXPECT_EQ(StringOf(d.Rsv), FromHex("1234"));
}

TEST(DatagramTest, NameIsCopiedAndSharedByCopies) {
  auto buffer = BytesOf(FromHex("0000 00 03 03 616263 0050 6869"));
  // Declared outside the block so that it outlives `d`: the name must then be kept alive by the
  // copy alone.
  socks5::Datagram copy;
  {
    auto [ec, d] = socks5::NewDatagramFromBytes(buffer);
    ASSERT_FALSE(ec);
    copy = d;
  }
  // Eight bytes cover the 4 leading ones, the length and "abc". The port at offset 8 and the data
  // at 10 stay intact, so Address() below can still give port 80.
  std::fill(buffer.begin(), buffer.begin() + 8, 0xee);  // scribble over the name
  // A name is stored with its length byte in front, as on the wire.
  EXPECT_EQ(StringOf(copy.DstAddr), FromHex("03616263"));
  EXPECT_EQ(copy.Address(), "abc:80");
  EXPECT_EQ(copy.Data.data(), buffer.data() + 10);  // data still refers into the buffer
  EXPECT_EQ(StringOf(copy.Data), "hi");
}

TEST(DatagramTest, BuiltFromParsedAddress) {
  socks5::AddressBytes a;
  ASSERT_FALSE(socks5::ParseAddress("example.com:443", a));
  const std::string payload = "payload";
  // Rsv is not set here, and the bytes expected below start with 0000. Data only views `payload`,
  // which has to outlive the datagram.
  socks5::Datagram d{.Frag = 0,
                     .Atyp = a.type,
                     .DstAddr = a.addr,
                     .DstPort = a.port,
                     .Data = std::span(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                       payload.size())};
  // 0b is the length of "example.com", 11, and 01bb is port 443.
  EXPECT_EQ(StringOf(d.Bytes()), FromHex("0000 00 03 0b") + "example.com" +
                                     FromHex("01bb") + payload);
  EXPECT_EQ(d.Address(), "example.com:443");
}

// WriteBytes serves the hot path: the payload can be received into the buffer first and the
// header written in front of it.
TEST(DatagramTest, WriteBytesIntoACallerBuffer) {
  const auto addr = BytesOf(FromHex("0a000001"));
  const auto port = BytesOf(FromHex("0035"));
  const std::string payload = "0123456789";
  const auto want = BytesOf(FromHex("0000 00 01 0a000001 0035") + payload);
  const std::size_t header = 10;
  // The header fills bytes 0 to 9 and the payload belongs at 10. From offset 0 or 3 it must be
  // moved before the header is written over it, and from 3 its old and new places overlap at bytes
  // 10 to 12. At 10 it is already in place, and from 40 it moves down.
  for (std::size_t data_at : {std::size_t{0}, std::size_t{3}, header, std::size_t{40}}) {
    SCOPED_TRACE("payload at offset " + std::to_string(data_at));
    std::vector<std::uint8_t> buffer(64, 0xee);
    std::copy(payload.begin(), payload.end(), buffer.begin() + data_at);
    socks5::Datagram d{.Frag = 0,
                       .Atyp = socks5::ATYPIPv4,
                       .DstAddr = addr,
                       .DstPort = port,
                       .Data = std::span(buffer).subspan(data_at, payload.size())};
    ASSERT_EQ(d.Size(), want.size());
    ASSERT_EQ(d.WriteBytes(buffer), want.size());
    // Only the first 20 bytes are compared; what lies behind them may still hold the old payload
    // or the filler.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + want.size()), want);
  }
  socks5::Datagram d{.Frag = 0, .Atyp = 1, .DstAddr = addr, .DstPort = port, .Data = addr};
  // The datagram takes 4 + 4 + 2 + 4 = 14 bytes, so 13 is one too few.
  std::vector<std::uint8_t> small(d.Size() - 1, 0xee);
  EXPECT_EQ(d.WriteBytes(small), 0u);
  // The filler is untouched: a buffer that is too small gets no partial header.
  EXPECT_EQ(small, std::vector<std::uint8_t>(d.Size() - 1, 0xee));
}

}  // namespace
