#pragma once
// An IPv4 or TCP option as it appears in a header.
#include <cstdint>
#include <span>

namespace packet {

enum OptionKind : std::uint8_t {
  kEndOfList = 0,
  kNoOperation = 1,
};

struct Option {
  std::uint8_t OptionType = 0;
  std::uint8_t OptionLength = 0;  // kind and length bytes included; 1 for kinds 0 and 1
  std::span<const std::uint8_t> OptionData;  // empty for kinds 0 and 1
};
using IPv4Option = Option;
using TCPOption = Option;

// Room kept in a record so that up to this many options parse without allocating.
inline constexpr std::size_t kInlineOptions = 4;

}  // namespace packet
