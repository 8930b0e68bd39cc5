// The VPN engine's DNS answer cache and the message parser under it (ParseDnsMessage): a
// sequence of stores and queries, each a byte (bit 0: query; the other bits: seconds that pass
// before it), a 2-byte length and the message. The cache's bounds are small here so that
// making room is reached too; a hit must be the stored answer under the question's
// identification.
#include <chrono>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tunstack/dns_cache.h"
#include "tunstack/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  tunstack::dnsCache cache(tunstack::DnsCacheLimits{.maxEntries = 8, .maxBytes = 4096});
  auto now = tunstack::dnsCache::Clock::time_point{} + std::chrono::hours(1);
  while (!in.Empty()) {
    std::uint8_t op = in.Byte();
    now += std::chrono::seconds(op >> 1);
    std::uint16_t length = in.U16();
    std::vector<std::uint8_t> message;
    for (std::uint8_t b : in.Take(length)) message.push_back(b);  // a buffer of its exact size
    tunstack::DnsMessage parsed;
    static_cast<void>(tunstack::ParseDnsMessage(message, parsed));
    if (op & 1) {
      std::vector<std::uint8_t> answer;
      if (cache.query(message, answer, now) &&
          (answer.size() < 2 || answer[0] != message[0] || answer[1] != message[1])) {
        __builtin_trap();
      }
    } else {
      cache.store(message, now);
    }
    if (cache.Size() > 8 || cache.Bytes() > 4096) __builtin_trap();
  }
  return 0;
}
