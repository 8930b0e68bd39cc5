// Which packets read from the device are the stop marker.
#include <gtest/gtest.h>

#include <vector>

#include "tunstack/tun/stop_marker.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Marker builds an IPv4-shaped packet sent from a given source to the gateway, with eight bytes of
// value 2 at its end, and the table varies one property at a time. isStopMarker must accept it
// only with the right source, protocol, version, size and tail, while the ports do not matter.
constexpr packet::IPv4Address kAddr = {10, 9, 9, 2};
constexpr packet::IPv4Address kGw = {10, 9, 9, 1};

Bytes Marker(packet::IPv4Address src, std::size_t size = 36, std::uint8_t protocol = 17, std::uint8_t version = 4) {
  Bytes b(size, 0);
  b[0] = static_cast<std::uint8_t>(version << 4 | 5);
  b[9] = protocol;
  std::copy(src.begin(), src.end(), b.begin() + 12);
  std::copy(kGw.begin(), kGw.end(), b.begin() + 16);
  b[20] = 0x12, b[21] = 0x34;  // any ports
  // The tail is placed from the end, so longer and shorter packets carry it too; the 35-byte row
  // is thus refused for its size and not for its tail.
  for (std::size_t i = size - 8; i < size; ++i) b[i] = 2;
  return b;
}

TEST(StopMarker, RecognisedByAddressesProtocolAndTail) {
  struct Case {
    const char* name;
    Bytes packet;
    bool marker;
  };
  Bytes wrong_tail = Marker(kAddr);
  wrong_tail.back() = 3;
  const Case cases[] = {
      {"from the device to the gateway, any ports", Marker(kAddr), true},
      {"longer packet ending with the marker", Marker(kAddr, 60), true},
      {"another source address", Marker({10, 9, 9, 3}), false},
      {"35 bytes", Marker(kAddr, 35), false},
      {"TCP", Marker(kAddr, 36, 6), false},
      {"IPv6 version nibble", Marker(kAddr, 36, 17, 6), false},
      {"a different last byte", wrong_tail, false},
  };
  for (const auto& c : cases) EXPECT_EQ(tun::isStopMarker(c.packet, kAddr, kGw), c.marker) << c.name;
}

}  // namespace
