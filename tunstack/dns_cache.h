#pragma once
// Answers to DNS questions, kept for the time-to-live of their first answer record, so that a
// repeated question is answered without asking the proxy. The key is the first question's name
// exactly as carried (its labels uncompressed, letter case kept) and its type; the class is not
// part of it. Messages are read by ParseDnsMessage (dns_message.h); one it refuses is neither
// kept nor answered. An answer is kept as it came and replayed unchanged but for the
// identification, which is the request's. Answers with an error code, without a question or
// without an answer record are not kept.
//
// Bounded: 4096 answers and 4 MiB of answer bytes. A resolver serving a household asks a few
// hundred names in a day; the bounds hold far more than that while keeping a router's memory
// safe from a program that asks endless distinct names. When a new answer does not fit, expired
// answers go first, then the oldest stored. Used on the engine's executor only: no lock.
#include <cstdint>
#include <list>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/log_limiter.h"

namespace tunstack {

struct DnsCacheLimits {
  std::size_t maxEntries = 4096;
  std::size_t maxBytes = 4 * 1024 * 1024;
};

class dnsCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Limits = DnsCacheLimits;

  explicit dnsCache(Limits limits = {}) : limits_(limits) {}

  // When a live answer to `request` is kept, writes it with the request's identification to
  // `answer` and returns true. An expired answer found here is removed.
  bool query(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& answer,
             Clock::time_point now = Clock::now());
  // Keeps `response` (replacing an answer under the same key) if it is worth keeping.
  void store(std::span<const std::uint8_t> response, Clock::time_point now = Clock::now());

  std::size_t Size() const { return storage_.size(); }
  std::size_t Bytes() const { return bytes_; }

 private:
  struct dnsCacheEntry {
    std::vector<std::uint8_t> msg;
    Clock::time_point exp;
    std::list<std::string>::iterator age;  // its place in order_
  };

  void erase(std::unordered_map<std::string, dnsCacheEntry>::iterator it);
  // Makes room for one more answer of `size` bytes.
  void makeRoom(std::size_t size, Clock::time_point now);

  Limits limits_;
  std::unordered_map<std::string, dnsCacheEntry> storage_;
  std::list<std::string> order_;  // keys, the oldest stored first
  std::size_t bytes_ = 0;
  platform::LogLimiter full_{"vpn_dns_cache"};
};

}  // namespace tunstack
