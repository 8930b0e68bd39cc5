/*
 * Translates IPv4 headers between wire bytes and the IPv4 record, and hands out packet
 * identifications. ParseIPv4 fills the fixed fields, checks the lengths and then lets ParseOptions
 * split the option area into views. In the other direction HeaderLength sizes the header and sets
 * IHL, the caller supplies a buffer of that size, and Serialize writes it and checksums it last.
 * The length is cached in the record, so options must be in place before the first HeaderLength
 * call; Reset clears the cache.
 */
#include "tunstack/packet/ipv4.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "tunstack/packet/errors.h"
#include "tunstack/support/bytes.h"

namespace packet {

using tunstack::support::Load16;
using tunstack::support::Store16;

namespace {

// IHL has 4 bits, so a header is at most 15 * 4 = 60 bytes, 20 of them fixed.
constexpr std::size_t kMaxOptionBytes = 40;

// Reads the options between byte 20 and the header end. Zero bytes after an end-of-list option
// are read as further end-of-list options, each recorded.
std::error_code ParseOptions(Bytes options, IPv4& ip) {
  std::size_t pos = 0;
  while (pos < options.size()) {
    Option opt;
    opt.OptionType = options[pos];
    if (opt.OptionType == kEndOfList || opt.OptionType == kNoOperation) {
      opt.OptionLength = 1;
      if (opt.OptionType == kEndOfList) ip.Padding = options.subspan(pos + 1);
    } else {
      std::size_t remaining = options.size() - pos;
      // The first test keeps the length byte inside the span. A length below 2 could not cover the
      // type and length bytes, and a length of 0 would stop pos from advancing.
      if (remaining < 2 || options[pos + 1] < 2) return Error(Errc::kIPOptionLengthBad, opt.OptionType);
      opt.OptionLength = options[pos + 1];
      if (opt.OptionLength > remaining) return Error(Errc::kIPOptionTooLong, opt.OptionType, opt.OptionLength);
      opt.OptionData = options.subspan(pos + 2, opt.OptionLength - 2u);
    }
    ip.Options.push_back(opt);
    pos += opt.OptionLength;
  }
  return {};
}

}  // namespace

std::error_code ParseIPv4(Bytes pkt, IPv4& ip) {
  // This return leaves the record untouched, with its earlier views. Later failures leave the
  // fixed fields filled in, and an option error also keeps Payload and the options read so far.
  if (pkt.size() < kIPv4MinHeader) return Error(Errc::kIPTooShort, static_cast<std::uint32_t>(pkt.size()));
  const std::uint8_t* p = pkt.data();
  ip.Version = p[0] >> 4;
  ip.IHL = p[0] & 0x0F;
  ip.TOS = p[1];
  ip.Length = Load16(p + 2);
  ip.Id = Load16(p + 4);
  std::uint16_t flags_offset = Load16(p + 6);
  ip.Flags = static_cast<std::uint8_t>(flags_offset >> 13);
  ip.FragOffset = flags_offset & 0x1FFF;
  ip.TTL = p[8];
  ip.Protocol = p[9];
  ip.Checksum = Load16(p + 10);
  std::memcpy(ip.SrcIP.data(), p + 12, 4);
  std::memcpy(ip.DstIP.data(), p + 16, 4);
  ip.Options.clear();
  ip.Padding = {};
  ip.Payload = {};
  // Zero makes the next HeaderLength call count the parsed options afresh.
  ip.headerLength_ = 0;

  if (ip.Length < 20) return Error(Errc::kIPLengthTooSmall, ip.Length);
  if (ip.IHL < 5) return Error(Errc::kIHLTooSmall, ip.IHL);
  std::size_t header_end = std::size_t{ip.IHL} * 4;
  // These checks bound header_end from both sides, so the two subspan calls below stay within pkt
  // and the option length cannot go negative.
  if (header_end > ip.Length) return Error(Errc::kIHLOverLength, ip.IHL, ip.Length);
  if (header_end > pkt.size()) return Error(Errc::kIPHeaderTruncated);

  ip.Payload = pkt.subspan(header_end);
  return ParseOptions(pkt.subspan(kIPv4MinHeader, header_end - kIPv4MinHeader), ip);
}

int IPv4::HeaderLength() {
  if (headerLength_ == 0) {
    int count = 0;
    for (const Option& opt : Options) {
      count += (opt.OptionType == kEndOfList || opt.OptionType == kNoOperation) ? 1 : opt.OptionLength;
    }
    // Rounds up to whole 32-bit words: 7 option bytes become 8, giving IHL 7 and a header of 28
    // bytes.
    count = (count + 3) / 4 * 4;
    IHL = static_cast<std::uint8_t>(count / 4 + 5);
    headerLength_ = count + static_cast<int>(kIPv4MinHeader);
  }
  return headerLength_;
}

std::error_code IPv4::PseudoHeader(MutableBytes buf, IPProtocol protocol, std::uint16_t dataLen) const {
  if (buf.size() != kPseudoHeaderSize) {
    return Error(Errc::kBufferSize, static_cast<std::uint32_t>(buf.size()), kPseudoHeaderSize);
  }
  std::memcpy(buf.data(), SrcIP.data(), 4);
  std::memcpy(buf.data() + 4, DstIP.data(), 4);
  // This byte and the protocol form one 16-bit word of the checksum, with the zero as its high
  // half.
  buf[8] = 0;
  buf[9] = protocol;
  Store16(buf.data() + 10, dataLen);
  return {};
}

std::error_code IPv4::Serialize(MutableBytes hdr, std::size_t payloadLen) {
  std::size_t header_len = static_cast<std::size_t>(HeaderLength());
  if (hdr.size() != header_len) {
    return Error(Errc::kBufferSize, static_cast<std::uint32_t>(hdr.size()), static_cast<std::uint32_t>(header_len));
  }
  if (header_len - kIPv4MinHeader > kMaxOptionBytes) {
    return Error(Errc::kIPOptionsTooLong, static_cast<std::uint32_t>(header_len - kIPv4MinHeader));
  }
  // The option check above limits header_len to 60, so the subtraction cannot wrap. With a 20-byte
  // header the largest payload is 65515 bytes.
  if (payloadLen > 0xFFFF - header_len) {
    return Error(Errc::kIPLengthTooLarge, static_cast<std::uint32_t>(std::min<std::size_t>(payloadLen, 0x3FFFF) + header_len));
  }
  // Options are written into a zeroed area: an option shorter than its OptionLength leaves
  // zeros, never stale bytes of the buffer.
  std::uint8_t* p = hdr.data();
  std::fill(hdr.begin() + kIPv4MinHeader, hdr.end(), std::uint8_t{0});
  std::size_t pos = kIPv4MinHeader;
  for (const Option& opt : Options) {
    bool single = opt.OptionType == kEndOfList || opt.OptionType == kNoOperation;
    // Options changed after the length was cached must still stay inside the buffer.
    if (pos + (single ? 1u : opt.OptionLength) > header_len) {
      return Error(Errc::kIPOptionsTooLong, static_cast<std::uint32_t>(pos + opt.OptionLength - kIPv4MinHeader));
    }
    if (single) {
      p[pos++] = opt.OptionType;
      continue;
    }
    // OptionLength, not the data size, decides the space used, so shorter data is accepted and
    // longer data is refused.
    if (opt.OptionLength < 2 || opt.OptionData.size() > opt.OptionLength - 2u) return Error(Errc::kOptionDataTooLong);
    p[pos] = opt.OptionType;
    p[pos + 1] = opt.OptionLength;
    std::copy(opt.OptionData.begin(), opt.OptionData.end(), p + pos + 2);
    pos += opt.OptionLength;
  }

  Length = static_cast<std::uint16_t>(header_len + payloadLen);
  // Version is written as it stands and Reset leaves it 0, so whoever builds a packet has to set
  // it.
  p[0] = static_cast<std::uint8_t>(Version << 4 | (IHL & 0x0F));
  p[1] = TOS;
  Store16(p + 2, Length);
  Store16(p + 4, Id);
  // Flags take the top 3 bits and the offset the low 13: Flags 2 with FragOffset 0 gives 0x40,
  // 0x00.
  p[6] = static_cast<std::uint8_t>(Flags << 5 | ((FragOffset >> 8) & 0x1F));
  p[7] = static_cast<std::uint8_t>(FragOffset);
  p[8] = TTL;
  p[9] = Protocol;
  // The checksum covers its own field, which must therefore be zero while the finished header is
  // summed.
  p[10] = p[11] = 0;
  std::memcpy(p + 12, SrcIP.data(), 4);
  std::memcpy(p + 16, DstIP.data(), 4);
  Checksum = packet::Checksum({Bytes(hdr)});
  Store16(p + 10, Checksum);
  return {};
}

void IPv4::Reset() {
  Version = IHL = TOS = Flags = TTL = Protocol = 0;
  Length = Id = FragOffset = Checksum = 0;
  SrcIP = {};
  DstIP = {};
  Options.clear();
  Padding = {};
  Payload = {};
  headerLength_ = 0;
}

std::uint16_t NextIPID() {
  static std::atomic<std::uint32_t> globalIPID{0};
  // fetch_add returns the old value, hence the + 1. After 65535 comes 0. Relaxed order is enough
  // because the counter guards no other data.
  return static_cast<std::uint16_t>(globalIPID.fetch_add(1, std::memory_order_relaxed) + 1);
}

}  // namespace packet
