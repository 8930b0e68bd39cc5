/*
 * Renders traced values as text and splices them into a format line. Trace passes each argument
 * through a SharpV overload and gives FormatTrace views of the temporary strings, which last only
 * for that call.
 */
#include "socks5/trace.h"

#include "platform/quoted_text.h"
#include "socks5/message_address.h"

namespace socks5 {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string SharpV(std::uint8_t value) {
  std::string out = "0x";
  // The high digit is left out when zero: 5 gives 0x5, 31 gives 0x1f.
  if (value >= 0x10) out += kHex[value >> 4];
  out += kHex[value & 0xf];
  return out;
}

std::string SharpV(std::size_t value) { return std::to_string(value); }

std::string SharpV(std::span<const std::uint8_t> value) {
  std::string out = "[]byte{";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) out += ", ";
    out += SharpV(value[i]);
  }
  out += '}';
  return out;
}

std::string SharpV(std::string_view value) { return platform::QuotedText(value); }

std::string SharpV(const TracedAddress& value) {
  return SharpV(MessageAddress(value.atyp, value.addr, value.port));
}

std::string FormatTrace(std::string_view format, std::initializer_list<std::string_view> values) {
  constexpr std::string_view kVerb = "%#v";
  std::string out;
  auto next = values.begin();
  while (true) {
    std::size_t at = format.find(kVerb);
    // With too few values the remaining placeholders stay in the text; surplus values are dropped.
    if (at == std::string_view::npos || next == values.end()) break;
    out.append(format.substr(0, at));
    out.append(*next++);
    // Only the rest of the format is searched, so a "%#v" inside an inserted value stays as it is.
    format.remove_prefix(at + kVerb.size());
  }
  out.append(format);
  return out;
}

}  // namespace socks5
