/*
 * Answers repeated DNS questions from stored responses. The map finds an answer by its question,
 * order_ keeps the keys from oldest to newest stored, and bytes_ totals the message sizes; store
 * and erase change the three together. A lookup does not renew an answer's age.
 */
#include "tunstack/dns_cache.h"

#include <optional>

#include "tunstack/dns_message.h"

namespace tunstack {
namespace {

// The first question's name as carried and its type as two big-endian bytes; nothing without
// a question.
std::optional<std::string> Key(const DnsMessage& m) {
  if (!m.hasQuestion) return std::nullopt;
  std::string key = m.questionName;
  key.push_back(static_cast<char>(m.questionType >> 8));
  key.push_back(static_cast<char>(m.questionType & 0xFF));
  return key;
}

}  // namespace

bool dnsCache::query(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& answer,
                     Clock::time_point now) {
  DnsMessage m;
  if (!ParseDnsMessage(request, m)) return false;
  std::optional<std::string> key = Key(m);
  if (!key) return false;
  auto found = storage_.find(*key);
  if (found == storage_.end()) return false;
  if (now > found->second.exp) {
    erase(found);
    return false;
  }
  answer = found->second.msg;
  // The stored answer carries an earlier request's ID; the client matches replies by its own.
  answer[0] = static_cast<std::uint8_t>(m.id >> 8);
  answer[1] = static_cast<std::uint8_t>(m.id & 0xFF);
  return true;
}

void dnsCache::store(std::span<const std::uint8_t> response, Clock::time_point now) {
  DnsMessage m;
  if (!ParseDnsMessage(response, m) || m.rcode != 0 || m.answers == 0) return;
  std::optional<std::string> key = Key(m);
  // An oversized response is turned away here, since emptying the whole cache would not make it
  // fit.
  if (!key || response.size() > limits_.maxBytes) return;

  // The old answer goes first, because emplace would not replace it and order_ would hold the key
  // twice.
  if (auto old = storage_.find(*key); old != storage_.end()) erase(old);
  makeRoom(response.size(), now);
  // The first answer's TTL stands for the whole message.
  auto ttl = std::chrono::seconds(m.firstAnswerTTL);
  order_.push_back(*key);
  dnsCacheEntry entry{{response.begin(), response.end()}, now + ttl, std::prev(order_.end())};
  storage_.emplace(std::move(*key), std::move(entry));
  bytes_ += response.size();
}

void dnsCache::erase(std::unordered_map<std::string, dnsCacheEntry>::iterator it) {
  bytes_ -= it->second.msg.size();
  order_.erase(it->second.age);
  // Last, because the lines above still read the entry.
  storage_.erase(it);
}

void dnsCache::makeRoom(std::size_t size, Clock::time_point now) {
  auto fits = [&] { return storage_.size() < limits_.maxEntries && bytes_ + size <= limits_.maxBytes; };
  if (fits()) return;
  full_.Log("DNS cache full (" + std::to_string(limits_.maxEntries) + " answers or " +
            std::to_string(limits_.maxBytes) + " bytes): dropping expired answers, then the oldest");
  for (auto it = storage_.begin(); it != storage_.end();) {
    // Taken before erase, which invalidates the iterator to the removed entry.
    auto next = std::next(it);
    if (now > it->second.exp) erase(it);
    it = next;
  }
  while (!fits() && !order_.empty()) erase(storage_.find(order_.front()));
}

}  // namespace tunstack
