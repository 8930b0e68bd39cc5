/*
 * Turns hex text into raw bytes and copies bytes between string and vector form, so that tests can
 * compare either.
 */
#pragma once
// Byte strings written as hex in tests: FromHex("05 01 00") == std::string("\x05\x01\x00", 3).
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

inline std::string FromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("FromHex: bad digit");
  };
  std::string out;
  // Holds the first digit of a pair until the second arrives, and is -1 when none is pending.
  // Spaces are skipped even inside a pair, so "0 5" gives the same byte as "05".
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    if (high < 0) {
      high = nibble(c);
    } else {
      out.push_back(static_cast<char>(high << 4 | nibble(c)));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("FromHex: odd digit count");
  return out;
}

inline std::vector<std::uint8_t> BytesOf(std::string_view s) { return {s.begin(), s.end()}; }

inline std::string StringOf(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

}  // namespace testsupport
