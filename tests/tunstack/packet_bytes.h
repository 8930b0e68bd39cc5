#pragma once
// Builders of raw IPv4/TCP/UDP bytes for the codec tests, written field by field so that a test
// can put any value into any field.
#include <cstdint>
#include <vector>

namespace packettest {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

// Appends `options`, then `count` bytes of `fill` (push_back: g++ 12 warns wrongly on insert).
inline void Append(Bytes& b, const Bytes& options, std::size_t count, std::uint8_t fill) {
  for (std::uint8_t o : options) b.push_back(o);
  for (std::size_t i = 0; i < count; ++i) b.push_back(fill);
}

// An IPv4 header with the given version/IHL byte and Length field, then `options` (which
// should fill IHL), then `payload` bytes of 0xAB.
inline Bytes IPv4Bytes(std::uint8_t ihl, std::uint16_t length, const Bytes& options = {},
                       std::size_t payload = 0, std::uint8_t protocol = 17) {
  Bytes b(20, 0);
  b[0] = static_cast<std::uint8_t>(0x40 | ihl);
  Put16(b, 2, length);
  Put16(b, 4, 0x1234);  // Id
  Put16(b, 6, 0x2000 | 5);  // more fragments, offset 5
  b[8] = 64;
  b[9] = protocol;
  Put16(b, 10, 0xBEEF);
  b[12] = 10, b[13] = 9, b[14] = 9, b[15] = 2;
  b[16] = 203, b[17] = 0, b[18] = 113, b[19] = 7;
  Append(b, options, payload, 0xAB);
  return b;
}

// A TCP header with the given data offset and flag byte, then `options`, then `payload` bytes.
inline Bytes TCPBytes(std::uint8_t data_offset, const Bytes& options = {}, std::size_t payload = 0,
                      std::uint8_t flags = 0x12, bool ns = false) {
  Bytes b(20, 0);
  Put16(b, 0, 51000);
  Put16(b, 2, 443);
  b[4] = 0x01, b[5] = 0x02, b[6] = 0x03, b[7] = 0x04;   // Seq
  b[8] = 0xA0, b[9] = 0xB0, b[10] = 0xC0, b[11] = 0xD0;  // Ack
  b[12] = static_cast<std::uint8_t>(data_offset << 4 | (ns ? 1 : 0));
  b[13] = flags;
  Put16(b, 14, 65535);
  Put16(b, 16, 0x1111);
  Put16(b, 18, 7);
  Append(b, options, payload, 0xCD);
  return b;
}

}  // namespace packettest
