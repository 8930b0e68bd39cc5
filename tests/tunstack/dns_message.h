#pragma once
// DNS messages written byte by byte for the engine's tests: a question, and an answer to it
// with any response code and answer records.
#include <cstdint>
#include <string_view>
#include <vector>

namespace dnstest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeAAAA = 28;

inline void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// Header and one question for `name` ("www.example.com", labels as written).
inline Bytes Head(std::uint16_t id, std::uint16_t flags, std::string_view name, std::uint16_t type,
                  std::uint16_t answers) {
  Bytes b;
  Put16(b, id);
  Put16(b, flags);
  Put16(b, 1);
  Put16(b, answers);
  Put16(b, 0);
  Put16(b, 0);
  while (!name.empty()) {
    std::size_t dot = name.find('.');
    std::string_view label = name.substr(0, dot);
    b.push_back(static_cast<std::uint8_t>(label.size()));
    for (char c : label) b.push_back(static_cast<std::uint8_t>(c));
    name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  }
  b.push_back(0);
  Put16(b, type);
  Put16(b, 1);  // class IN
  return b;
}

inline Bytes Query(std::uint16_t id, std::string_view name, std::uint16_t type) {
  return Head(id, 0x0100, name, type, 0);
}

// An answer with response code `rcode` and one record per time-to-live, each pointing back at
// the question's name.
inline Bytes Answer(std::uint16_t id, std::string_view name, std::uint16_t type, std::uint8_t rcode,
                    const std::vector<std::uint32_t>& ttls) {
  Bytes b = Head(id, static_cast<std::uint16_t>(0x8180 | rcode), name, type,
                 static_cast<std::uint16_t>(ttls.size()));
  const std::uint16_t rdata = type == kTypeAAAA ? 16 : 4;
  for (std::uint32_t ttl : ttls) {
    Put16(b, 0xC00C);
    Put16(b, type);
    Put16(b, 1);
    Put16(b, static_cast<std::uint16_t>(ttl >> 16));
    Put16(b, static_cast<std::uint16_t>(ttl));
    Put16(b, rdata);
    for (std::uint16_t i = 0; i < rdata; ++i) b.push_back(static_cast<std::uint8_t>(i + 1));
  }
  return b;
}

}  // namespace dnstest
