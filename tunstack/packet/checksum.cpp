#include "tunstack/packet/checksum.h"

#include "tunstack/support/bytes.h"

namespace packet {
namespace {

// Sums big-endian 32-bit words into a 64-bit total: 2^16 is 1 in one's complement arithmetic,
// so a 32-bit word adds the same as its two 16-bit halves, and the total folds down at the end.
std::uint64_t Sum(Bytes bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  std::uint64_t sum = 0;
  for (; n >= 4; p += 4, n -= 4) sum += tunstack::support::Load32(p);
  if (n >= 2) {
    sum += tunstack::support::Load16(p);
    p += 2;
    n -= 2;
  }
  if (n == 1) sum += std::uint32_t{p[0]} << 8;
  return sum;
}

}  // namespace

std::uint16_t Checksum(std::span<const Bytes> buffers) {
  std::uint64_t sum = 0;
  for (Bytes b : buffers) sum += Sum(b);
  while (sum > 0xFFFF) sum = (sum >> 16) + (sum & 0xFFFF);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace packet
