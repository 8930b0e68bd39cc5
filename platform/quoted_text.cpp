/*
 * Walks the text from its front, dropping at least one byte each pass, and builds the quoted copy
 * as it goes. ASCII bytes go through the escape switch; a higher byte must start a sequence that
 * DecodeRune accepts. A byte it refuses is written as a hex escape, so the result is valid UTF-8
 * whatever came in.
 */
#include "platform/quoted_text.h"

#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, std::uint8_t b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xf];
}

// Decodes one UTF-8 sequence at the start of `s`; returns its length, or 0 when the bytes are
// not valid UTF-8 (bad lead or continuation, overlong form, surrogate, beyond U+10FFFF).
std::size_t DecodeRune(std::string_view s, char32_t& rune) {
  auto b0 = static_cast<std::uint8_t>(s[0]);
  // The lead byte gives the length, and the mask below keeps its payload bits: e2 means 3 bytes,
  // and 0x7f >> 3 leaves 2.
  std::size_t len = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
  if (len == 0 || b0 >= 0xf8 || s.size() < len) return 0;
  char32_t r = b0 & (0x7f >> len);
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<std::uint8_t>(s[i]);
    if ((b & 0xc0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3f);
  }
  // Indexed by length: c0 af decodes to 0x2f, below the 0x80 two bytes must reach, so it is
  // refused as overlong.
  constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[len] || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return 0;
  rune = r;
  return len;
}

void AppendEscapedAscii(std::string& out, char c) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
  }
  auto b = static_cast<std::uint8_t>(c);
  if (b < 0x20 || b == 0x7f) {
    AppendHexByte(out, b);
  } else {
    out += c;
  }
}

}  // namespace

std::string QuotedText(std::string_view value) {
  std::string out = "\"";
  while (!value.empty()) {
    if (static_cast<std::uint8_t>(value[0]) < 0x80) {
      AppendEscapedAscii(out, value[0]);
      value.remove_prefix(1);
      continue;
    }
    char32_t rune = 0;
    std::size_t len = DecodeRune(value, rune);
    // Only the one byte goes, so a valid character right behind it is still read.
    if (len == 0) {
      AppendHexByte(out, static_cast<std::uint8_t>(value[0]));
      value.remove_prefix(1);
    } else if (rune < 0xa0) {  // C1 control characters are not printable
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(rune));
      out += buf;
      value.remove_prefix(len);
    } else {
      out.append(value.substr(0, len));
      value.remove_prefix(len);
    }
  }
  out += '"';
  return out;
}

}  // namespace platform
