#include "tunstack/dns_message.h"

namespace tunstack {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 255;
constexpr unsigned kMaxPointers = 126;

std::uint16_t Read16(std::span<const std::uint8_t> wire, std::size_t at) {
  return static_cast<std::uint16_t>(wire[at] << 8 | wire[at + 1]);
}

std::uint32_t Read32(std::span<const std::uint8_t> wire, std::size_t at) {
  return std::uint32_t{Read16(wire, at)} << 16 | Read16(wire, at + 2);
}

// Reads the name at `pos`, moving pos past it (past its first pointer when compressed); the
// uncompressed name goes to `name` when given.
bool ReadName(std::span<const std::uint8_t> wire, std::size_t& pos, std::string* name) {
  std::size_t at = pos;
  std::size_t length = 1;  // the root's zero byte
  std::size_t after = 0;   // where the name ends in the message, once a pointer was taken
  unsigned pointers = 0;
  if (name != nullptr) name->clear();
  while (true) {
    if (at >= wire.size()) return false;
    std::uint8_t label = wire[at];
    if ((label & 0xC0) == 0xC0) {
      if (at + 2 > wire.size() || ++pointers > kMaxPointers) return false;
      std::size_t target = Read16(wire, at) & 0x3FFF;
      if (target == 0 || target >= wire.size()) return false;
      if (after == 0) after = at + 2;
      at = target;
      continue;
    }
    if (label == 0) break;
    // 0x40 and 0x80 are label types that were never taken into use.
    if (label > kMaxLabel || at + 1 + label > wire.size()) return false;
    length += 1 + label;
    if (length > kMaxName) return false;
    if (name != nullptr) name->append(reinterpret_cast<const char*>(&wire[at]), 1 + label);
    at += 1 + label;
  }
  if (name != nullptr) name->push_back('\0');
  pos = after != 0 ? after : at + 1;
  return true;
}

}  // namespace

bool ParseDnsMessage(std::span<const std::uint8_t> wire, DnsMessage& out) {
  if (wire.size() < kHeaderSize) return false;
  out = {};
  out.id = Read16(wire, 0);
  out.rcode = wire[3] & 0x0F;
  std::size_t questions = Read16(wire, 4);
  out.answers = Read16(wire, 6);
  std::size_t records = out.answers + Read16(wire, 8) + Read16(wire, 10);
  std::size_t pos = kHeaderSize;
  for (std::size_t i = 0; i < questions; ++i) {
    if (!ReadName(wire, pos, i == 0 ? &out.questionName : nullptr) || pos + 4 > wire.size())
      return false;
    if (i == 0) out.questionType = Read16(wire, pos);
    pos += 4;  // type, class
  }
  out.hasQuestion = questions > 0;
  for (std::size_t i = 0; i < records; ++i) {
    if (!ReadName(wire, pos, nullptr) || pos + 10 > wire.size()) return false;
    if (i == 0 && out.answers > 0) out.firstAnswerTTL = Read32(wire, pos + 4);
    std::size_t data = Read16(wire, pos + 8);
    pos += 10;
    if (pos + data > wire.size()) return false;
    pos += data;
  }
  return true;
}

}  // namespace tunstack
