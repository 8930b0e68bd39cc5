#pragma once
// The Internet checksum (RFC 1071) over a list of buffers, each summed by itself: an odd-length
// buffer adds its last byte as the high byte of a word, so only the last buffer of a list may
// have an odd length without changing the result against one contiguous buffer.
#include <cstdint>
#include <initializer_list>
#include <span>

namespace packet {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

std::uint16_t Checksum(std::span<const Bytes> buffers);
inline std::uint16_t Checksum(std::initializer_list<Bytes> buffers) {
  return Checksum(std::span<const Bytes>(buffers.begin(), buffers.size()));
}

}  // namespace packet
