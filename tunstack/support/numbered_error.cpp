/*
 * Packs an error kind and two numbers into one int and turns it back into text. Make builds the
 * code, message unpacks it and lets FormatNumbered fill the kind's text, and
 * default_error_condition drops the numbers.
 */
#include "tunstack/support/numbered_error.h"

#include <algorithm>
#include <cstdio>

namespace tunstack::support {

std::string FormatNumbered(std::string_view text, std::uint32_t first, std::uint32_t second) {
  const std::uint32_t values[2] = {first, second};
  std::string out;
  int next = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    const char* format = nullptr;
    std::size_t width = 0;
    if (rest.starts_with("%d") || rest.starts_with("%v")) {
      format = "%u", width = 2;
    } else if (rest.starts_with("%02x")) {
      format = "%02x", width = 4;
    }
    // Once both numbers are used, further placeholders are copied as they stand.
    if (!format || next > 1) {
      out.push_back(text[i++]);
      continue;
    }
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(values[next++]));
    out.append(buf, static_cast<std::size_t>(n));
    i += width;
  }
  return out;
}

std::string NumberedTextCategory::message(int ev) const {
  int kind = Kind(ev);
  if (kind < 1 || static_cast<std::size_t>(kind) > texts_.size()) return "unknown error";
  // Shifted as unsigned: a second number of 128 or more makes the int negative.
  auto bits = static_cast<std::uint32_t>(ev);
  std::uint32_t first = (bits >> kKindBits) & kFirstMax;
  std::uint32_t second = (bits >> (kKindBits + 18)) & kSecondMax;
  return FormatNumbered(texts_[kind - 1], first, second);
}

std::error_condition NumberedTextCategory::default_error_condition(int ev) const noexcept {
  return {Kind(ev), *this};
}

std::error_code NumberedTextCategory::Make(int kind, std::uint32_t first,
                                           std::uint32_t second) const {
  // Kind 3 with 19 and 2 gives 3 + 19 * 32 + 2 * 8388608 = 16777827. Only the numbers are clamped;
  // `kind` must fit its 5 bits.
  std::uint32_t bits = static_cast<std::uint32_t>(kind) |
                       std::min(first, kFirstMax) << kKindBits |
                       std::min(second, kSecondMax) << (kKindBits + 18);
  return {static_cast<int>(bits), *this};
}

}  // namespace tunstack::support
