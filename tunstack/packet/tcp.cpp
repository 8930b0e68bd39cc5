/*
 * Translates TCP headers between wire bytes and the TCP record. ParseTCP reads the fixed fields,
 * bounds the header by the data offset and has ParseOptions cut the rest into views. For output,
 * HeaderLength fixes the size, Padding and DataOffset, and Serialize then writes the header into a
 * buffer of that size and sums the caller's buffers. Both directions share the cached header
 * length, so a record needs a Reset before it is reused for a different set of options.
 */
#include "tunstack/packet/tcp.h"

#include <algorithm>
#include <array>

#include "tunstack/packet/errors.h"
#include "tunstack/support/bytes.h"

namespace packet {

using tunstack::support::Load16;
using tunstack::support::Load32;
using tunstack::support::Store16;
using tunstack::support::Store32;

namespace {

// The 4-bit data offset allows 15 * 4 = 60 bytes, of which 20 are fixed.
constexpr std::size_t kMaxOptionBytes = 40;

// TCP padding is a view into these zeros.
constexpr std::array<std::uint8_t, 1024> lotsOfZeros{};

bool Single(std::uint8_t kind) { return kind == kEndOfList || kind == kNoOperation; }

// Each pass advances by at least one byte, so the loop ends. The bytes 2, 4, 5, 180 become one
// option of type 2 and length 4 with two data bytes, and pos moves by 4.
std::error_code ParseOptions(Bytes options, TCP& tcp) {
  std::size_t pos = 0;
  while (pos < options.size()) {
    Option opt;
    opt.OptionType = options[pos];
    std::size_t remaining = options.size() - pos;
    if (Single(opt.OptionType)) {
      opt.OptionLength = 1;
      if (opt.OptionType == kEndOfList) tcp.Padding = options.subspan(pos + 1);
    } else {
      // A missing length byte counts as an option of the one byte that is there.
      std::uint8_t length = remaining >= 2 ? options[pos + 1] : 1;
      if (length < 2) return Error(Errc::kTCPOptionLengthSmall, length);
      // Together with the check above this gives 2 <= length <= remaining, which keeps the data
      // view inside the header.
      if (length > remaining) return Error(Errc::kTCPOptionTooLong, length, static_cast<std::uint32_t>(remaining));
      opt.OptionLength = length;
      opt.OptionData = options.subspan(pos + 2, length - 2u);
    }
    tcp.Options.push_back(opt);
    pos += opt.OptionLength;
  }
  return {};
}

}  // namespace

std::error_code ParseTCP(Bytes pkt, TCP& tcp) {
  // The views are dropped before the size check, so that even a segment that is too short leaves
  // none from an earlier buffer.
  tcp.Options.clear();
  tcp.Padding = {};
  tcp.Payload = {};
  tcp.headerLength_ = 0;
  if (pkt.size() < kTCPMinHeader) return Error(Errc::kTCPTooSmall, static_cast<std::uint32_t>(pkt.size()));
  const std::uint8_t* p = pkt.data();
  tcp.SrcPort = Load16(p);
  tcp.DstPort = Load16(p + 2);
  tcp.Seq = Load32(p + 4);
  tcp.Ack = Load32(p + 8);
  tcp.DataOffset = p[12] >> 4;
  std::uint8_t flags = p[13];
  tcp.FIN = flags & 0x01;
  tcp.SYN = flags & 0x02;
  tcp.RST = flags & 0x04;
  tcp.PSH = flags & 0x08;
  tcp.ACK = flags & 0x10;
  tcp.URG = flags & 0x20;
  tcp.ECE = flags & 0x40;
  tcp.CWR = flags & 0x80;
  tcp.NS = p[12] & 0x01;
  tcp.Window = Load16(p + 14);
  tcp.Checksum = Load16(p + 16);
  tcp.Urgent = Load16(p + 18);

  if (tcp.DataOffset < 5) return Error(Errc::kTCPDataOffsetSmall, tcp.DataOffset);
  std::size_t header_end = std::size_t{tcp.DataOffset} * 4;
  if (header_end > pkt.size()) return Error(Errc::kTCPDataOffsetLarge);
  tcp.Payload = pkt.subspan(header_end);
  // Unlike the IPv4 parser, this caches the length found on the wire: HeaderLength then returns it
  // without recounting Options or changing Padding.
  tcp.headerLength_ = static_cast<int>(header_end);
  return ParseOptions(pkt.subspan(kTCPMinHeader, header_end - kTCPMinHeader), tcp);
}

int TCP::HeaderLength() {
  if (headerLength_ == 0) {
    std::size_t count = 0;
    // Space is counted from the data itself; OptionLength is not consulted here or in Serialize.
    for (const Option& opt : Options) count += Single(opt.OptionType) ? 1 : 2 + opt.OptionData.size();
    // The outer % 4 turns a full 4 into 0: 7 option bytes get 1 byte of padding, 8 get none.
    std::size_t padding = (4 - count % 4) % 4;
    Padding = Bytes(lotsOfZeros.data(), padding);
    headerLength_ = static_cast<int>(kTCPMinHeader + count + padding);
    DataOffset = static_cast<std::uint8_t>(headerLength_ / 4);
  }
  return headerLength_;
}

std::error_code TCP::Serialize(MutableBytes hdr, std::span<const Bytes> buffers) {
  std::size_t header_len = static_cast<std::size_t>(HeaderLength());
  if (hdr.size() != header_len) {
    return Error(Errc::kBufferSize, static_cast<std::uint32_t>(hdr.size()), static_cast<std::uint32_t>(header_len));
  }
  if (header_len - kTCPMinHeader > kMaxOptionBytes) {
    return Error(Errc::kTCPOptionsTooLong, static_cast<std::uint32_t>(header_len - kTCPMinHeader));
  }
  std::uint8_t* p = hdr.data();
  Store16(p, SrcPort);
  Store16(p + 2, DstPort);
  Store32(p + 4, Seq);
  Store32(p + 8, Ack);
  // DataOffset was set by HeaderLength for a new record. A SYN and ACK segment without options
  // gives 0x5000 | 0x10 | 0x02 = 0x5012.
  std::uint16_t word = static_cast<std::uint16_t>(
      DataOffset << 12 | NS << 8 | CWR << 7 | ECE << 6 | URG << 5 | ACK << 4 | PSH << 3 | RST << 2 | SYN << 1 | FIN);
  Store16(p + 12, word);
  Store16(p + 14, Window);
  Store16(p + 18, Urgent);

  std::size_t pos = kTCPMinHeader;
  for (const Option& opt : Options) {
    std::size_t need = Single(opt.OptionType) ? 1 : 2 + opt.OptionData.size();
    // Options changed after the length was cached must still stay inside the buffer.
    if (need > 255 || pos + need + Padding.size() > header_len) {
      return Error(Errc::kTCPOptionsTooLong, static_cast<std::uint32_t>(pos + need - kTCPMinHeader));
    }
    p[pos++] = opt.OptionType;
    // Other kinds need at least 2 bytes, so 1 can only mean an option without a length byte.
    if (need == 1) continue;
    p[pos++] = static_cast<std::uint8_t>(need);
    pos = static_cast<std::size_t>(std::copy(opt.OptionData.begin(), opt.OptionData.end(), p + pos) - p);
  }
  std::fill(p + pos, p + header_len, std::uint8_t{0});  // the padding

  // The header is complete apart from this field, which must be zero during the sum. `buffers` has
  // to view hdr itself and the final payload, since later changes to either would not be covered.
  p[16] = p[17] = 0;
  Checksum = packet::Checksum(buffers);
  Store16(p + 16, Checksum);
  return {};
}

void TCP::Reset() {
  SrcPort = DstPort = Window = Checksum = Urgent = 0;
  Seq = Ack = 0;
  DataOffset = 0;
  FIN = SYN = RST = PSH = ACK = URG = ECE = CWR = NS = false;
  Options.clear();
  Padding = {};
  Payload = {};
  headerLength_ = 0;
}

}  // namespace packet
