/*
 * Joins fragments by appending each payload to an owned copy of the first fragment's packet. Every
 * call drops timed-out entries before it looks for the datagram's key. Entries are added only at
 * the back, so the table stays in order of start time, which both the expiry and the eviction rely
 * on.
 */
#include "tunstack/fragments.h"

#include <algorithm>
#include <cstring>

namespace tunstack {
namespace {

constexpr std::size_t kMaxDatagram = 0xFFFF;

}  // namespace

IPPacketPtr FragmentTable::procFragment(const packet::IPv4& ip, std::span<const std::uint8_t> raw,
                                        Clock::time_point now) {
  dropTimedOut(now);
  bool more = ip.Flags & packet::kFlagMoreFragments;
  const Key key{ip.SrcIP, ip.DstIP, ip.Protocol, ip.Id};
  auto found = std::find_if(frags_.begin(), frags_.end(), [&](const Incomplete& f) { return f.key == key; });
  if (found == frags_.end()) {
    if (!more) return nullptr;
    IPPacketPtr first = newIPPacket();
    first->own.assign(raw.begin(), raw.end());
    first->wire = first->own;
    // Parsed again from the copy, because the caller's records are views into a buffer the next
    // read overwrites. This precedes makeRoom, so a packet that fails to parse pushes nothing out.
    if (packet::ParseIPv4(first->wire, first->ip)) return nullptr;
    makeRoom(ip.SrcIP);
    frags_.push_back({key, now, std::move(first)});
    return nullptr;
  }

  ipPacket& stored = *found->packet;
  std::size_t old_size = stored.own.size();
  // The stored size includes the IP header: 1500 bytes plus a 1480-byte payload make 2980.
  if (old_size + ip.Payload.size() > kMaxDatagram) {
    frags_.erase(found);  // more than any IPv4 datagram can hold: not a datagram of ours
    return nullptr;
  }
  stored.own.resize(old_size + ip.Payload.size());
  if (!ip.Payload.empty()) std::memcpy(stored.own.data() + old_size, ip.Payload.data(), ip.Payload.size());
  stored.wire = stored.own;
  // The resize may have moved the bytes, so the old views must not be used until this parse renews
  // them.
  if (packet::ParseIPv4(stored.wire, stored.ip)) {
    frags_.erase(found);
    return nullptr;
  }
  if (more) return nullptr;
  IPPacketPtr whole = std::move(found->packet);
  frags_.erase(found);
  return whole;
}

void FragmentTable::dropTimedOut(Clock::time_point now) {
  auto live = std::find_if(frags_.begin(), frags_.end(),
                           [&](const Incomplete& f) { return now - f.started < limits_.timeout; });
  frags_.erase(frags_.begin(), live);
}

void FragmentTable::makeRoom(const packet::IPv4Address& src) {
  auto from_src = [&](const Incomplete& f) { return f.key.src == src; };
  bool source_full = static_cast<std::size_t>(std::count_if(frags_.begin(), frags_.end(), from_src)) >= limits_.perSource;
  if (!source_full && frags_.size() < limits_.total) return;
  full_.Log("IP fragments: too many incomplete datagrams (" + std::to_string(limits_.perSource) +
            " from one source or " + std::to_string(limits_.total) + " in all): dropping the oldest");
  // A source at its own limit loses its own oldest entry, not another source's. One removal is
  // enough, as the caller adds one entry.
  frags_.erase(source_full ? std::find_if(frags_.begin(), frags_.end(), from_src) : frags_.begin());
}

}  // namespace tunstack
