#pragma once
// The SOCKS5 tracing switch and the source-like debug form ("%#v") of the traced values.
// Addresses are traced as their host:port text, data as its length.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/log.h"

namespace socks5 {

// Set at start-up (the tests switch it while servers run): an atomic, so that is no race.
inline std::atomic<bool> Debug{false};

// Stands in the trace lines where a user name or a password (and their lengths) would be.
inline constexpr std::string_view kCredentialMask = "********";

// A byte as a hexadecimal literal: 0x5.
std::string SharpV(std::uint8_t value);
// A count in decimal: 42.
std::string SharpV(std::size_t value);
// A byte buffer as a list of hexadecimal byte literals: []byte{0x1, 0x2}.
std::string SharpV(std::span<const std::uint8_t> value);
// A text as a quoted string with escapes: "a\tb".
std::string SharpV(std::string_view value);
inline std::string SharpV(const std::string& value) { return SharpV(std::string_view(value)); }
inline std::string SharpV(const char* value) { return SharpV(std::string_view(value)); }

// A message's address fields, traced as their host:port text (MessageAddress). The text is made
// only when the line is, so the untraced path formats no address.
struct TracedAddress {
  std::uint8_t atyp;
  std::span<const std::uint8_t> addr;
  std::span<const std::uint8_t> port;
};
std::string SharpV(const TracedAddress& value);

// Replaces each "%#v" of `format`, in order, with the next of `values`.
std::string FormatTrace(std::string_view format, std::initializer_list<std::string_view> values);

// Logs one trace line when tracing is on; the values are only formatted then.
template <typename... Args>
void Trace(std::string_view format, const Args&... args) {
  if (!Debug) return;
  platform::Log(FormatTrace(format, {std::string_view(SharpV(args))...}));
}

}  // namespace socks5
