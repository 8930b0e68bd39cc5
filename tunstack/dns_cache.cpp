#include "tunstack/dns_cache.h"

// ldns defines bool, true and false as macros unless stdbool.h has said they exist.
#include <stdbool.h>
#include <ldns/ldns.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace tunstack {
namespace {

struct FreePacket {
  void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
using Packet = std::unique_ptr<ldns_pkt, FreePacket>;

Packet Unpack(std::span<const std::uint8_t> wire) {
  ldns_pkt* p = nullptr;
  if (ldns_wire2pkt(&p, wire.data(), wire.size()) != LDNS_STATUS_OK) return nullptr;
  return Packet(p);
}

// The first question's name in presentation form and its type as two big-endian bytes; nothing
// without a question.
std::optional<std::string> Key(const ldns_pkt* p) {
  const ldns_rr_list* questions = ldns_pkt_question(p);
  if (questions == nullptr || ldns_rr_list_rr_count(questions) == 0) return std::nullopt;
  const ldns_rr* question = ldns_rr_list_rr(questions, 0);
  char* name = ldns_rdf2str(ldns_rr_owner(question));
  if (name == nullptr) return std::nullopt;
  std::string key(name);
  std::free(name);
  auto type = static_cast<std::uint16_t>(ldns_rr_get_type(question));
  key.push_back(static_cast<char>(type >> 8));
  key.push_back(static_cast<char>(type & 0xFF));
  return key;
}

}  // namespace

bool dnsCache::query(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& answer,
                     Clock::time_point now) {
  Packet p = Unpack(request);
  if (!p) return false;
  std::optional<std::string> key = Key(p.get());
  if (!key) return false;
  auto found = storage_.find(*key);
  if (found == storage_.end()) return false;
  if (now > found->second.exp) {
    erase(found);
    return false;
  }
  answer = found->second.msg;
  std::uint16_t id = ldns_pkt_id(p.get());
  answer[0] = static_cast<std::uint8_t>(id >> 8);
  answer[1] = static_cast<std::uint8_t>(id & 0xFF);
  return true;
}

void dnsCache::store(std::span<const std::uint8_t> response, Clock::time_point now) {
  Packet p = Unpack(response);
  if (!p || ldns_pkt_get_rcode(p.get()) != LDNS_RCODE_NOERROR) return;
  const ldns_rr_list* answers = ldns_pkt_answer(p.get());
  if (answers == nullptr || ldns_rr_list_rr_count(answers) == 0) return;
  std::optional<std::string> key = Key(p.get());
  if (!key || response.size() > limits_.maxBytes) return;

  if (auto old = storage_.find(*key); old != storage_.end()) erase(old);
  makeRoom(response.size(), now);
  auto ttl = std::chrono::seconds(ldns_rr_ttl(ldns_rr_list_rr(answers, 0)));
  order_.push_back(*key);
  dnsCacheEntry entry{{response.begin(), response.end()}, now + ttl, std::prev(order_.end())};
  storage_.emplace(std::move(*key), std::move(entry));
  bytes_ += response.size();
}

void dnsCache::erase(std::unordered_map<std::string, dnsCacheEntry>::iterator it) {
  bytes_ -= it->second.msg.size();
  order_.erase(it->second.age);
  storage_.erase(it);
}

void dnsCache::makeRoom(std::size_t size, Clock::time_point now) {
  auto fits = [&] { return storage_.size() < limits_.maxEntries && bytes_ + size <= limits_.maxBytes; };
  if (fits()) return;
  full_.Log("DNS cache full (" + std::to_string(limits_.maxEntries) + " answers or " +
            std::to_string(limits_.maxBytes) + " bytes): dropping expired answers, then the oldest");
  for (auto it = storage_.begin(); it != storage_.end();) {
    auto next = std::next(it);
    if (now > it->second.exp) erase(it);
    it = next;
  }
  while (!fits() && !order_.empty()) erase(storage_.find(order_.front()));
}

}  // namespace tunstack
