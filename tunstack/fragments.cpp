#include "tunstack/fragments.h"

#include <cstring>

namespace tunstack {
namespace {

constexpr std::size_t kMaxDatagram = 0xFFFF;

}  // namespace

IPPacketPtr FragmentTable::procFragment(const packet::IPv4& ip, std::span<const std::uint8_t> raw) {
  bool more = ip.Flags & packet::kFlagMoreFragments;
  auto found = frags_.find(ip.Id);
  if (found == frags_.end()) {
    if (!more) return nullptr;
    IPPacketPtr first = newIPPacket();
    first->own.assign(raw.begin(), raw.end());
    first->wire = first->own;
    if (packet::ParseIPv4(first->wire, first->ip)) return nullptr;
    frags_.emplace(ip.Id, std::move(first));
    return nullptr;
  }

  ipPacket& stored = *found->second;
  std::size_t old_size = stored.own.size();
  if (old_size + ip.Payload.size() > kMaxDatagram) {
    frags_.erase(found);  // more than any IPv4 datagram can hold: not a datagram of ours
    return nullptr;
  }
  stored.own.resize(old_size + ip.Payload.size());
  if (!ip.Payload.empty()) std::memcpy(stored.own.data() + old_size, ip.Payload.data(), ip.Payload.size());
  stored.wire = stored.own;
  if (packet::ParseIPv4(stored.wire, stored.ip)) {
    frags_.erase(found);
    return nullptr;
  }
  if (more) return nullptr;
  IPPacketPtr whole = std::move(found->second);
  frags_.erase(found);
  return whole;
}

}  // namespace tunstack
