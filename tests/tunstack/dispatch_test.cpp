// What the engine's reader lets through: the public-only filter, fragment reassembly, flow
// identifiers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tunstack/build.h"
#include "tunstack/conn_id.h"
#include "tunstack/filter.h"
#include "tunstack/fragments.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PublicOnly, DropsWhatIsNotAPublicUnicastAddress) {
  struct Case {
    packet::IPv4Address ip;
    bool passes;
  };
  const Case cases[] = {
      {{192, 168, 1, 1}, true},     {{8, 8, 8, 8}, true},        {{172, 32, 0, 1}, true},
      {{240, 0, 0, 1}, true},       {{192, 168, 0, 5}, false},   {{10, 1, 2, 3}, false},
      {{172, 20, 0, 1}, false},     {{172, 16, 0, 1}, false},    {{172, 31, 255, 255}, false},
      {{127, 0, 0, 1}, false},      {{224, 0, 0, 251}, false},   {{239, 1, 1, 1}, false},
      {{169, 254, 1, 1}, false},    {{0, 0, 0, 0}, false},       {{255, 255, 255, 255}, false},
  };
  for (const auto& c : cases) {
    // The casts make the octets print as numbers; a byte sent to a stream prints as a character.
    EXPECT_EQ(tunstack::isPublicDestination(c.ip), c.passes)
        << int(c.ip[0]) << "." << int(c.ip[1]) << "." << int(c.ip[2]) << "." << int(c.ip[3]);
  }
}

TEST(ConnID, LocalSideFirst) {
  // The exact text matters: address and port of the local side, then of the remote side, joined by
  // '|'. Swapping the sides would give the same flow a different key.
  EXPECT_EQ(tunstack::connID({10, 9, 9, 2}, 51000, {203, 0, 113, 7}, 443), "10.9.9.2|51000|203.0.113.7|443");
}

// The fragments of one UDP datagram of `size` bytes with identification `id` from `src`; its
// bytes start with `first`.
std::vector<Bytes> Fragments(std::uint16_t id, std::size_t size, packet::IPv4Address src = {10, 9, 9, 2},
                             std::uint8_t first = 0) {
  packet::IPv4 ip;
  ip.Id = id;
  ip.TTL = 64;
  ip.Protocol = packet::kProtocolUDP;
  ip.SrcIP = src;
  ip.DstIP = {203, 0, 113, 7};
  Bytes data(size);
  // Byte i is (first + i) mod 256, so a lost, repeated or reordered piece shows in the payload.
  // Byte 2999 is 183 when first is 0 and 27 when it is 100.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(first + i);
  std::vector<tunstack::IPPacketPtr> packets;
  // The tests rely on the split made here: 3000 bytes give three fragments and 2000 give two.
  EXPECT_FALSE(tunstack::genFragments(ip, 0, data, packets));
  std::vector<Bytes> out;
  // The wire bytes are copied out because the packets are released when this function returns.
  for (auto& p : packets) out.emplace_back(p->wire.begin(), p->wire.end());
  return out;
}

using Clock = tunstack::FragmentTable::Clock;
// Every time handed to the table is this one plus a chosen offset, so expiry is tested without
// sleeping.
const Clock::time_point kStart = Clock::now();

// Feeds the fragments in order; returns the datagrams completed.
std::vector<tunstack::IPPacketPtr> Feed(tunstack::FragmentTable& table, const std::vector<Bytes>& fragments,
                                        Clock::time_point now = kStart) {
  std::vector<tunstack::IPPacketPtr> done;
  for (const auto& f : fragments) {
    packet::IPv4 ip;
    EXPECT_FALSE(packet::ParseIPv4(f, ip));
    // procFragment gives a null pointer until a fragment completes its datagram, so the size of
    // the result counts the completed datagrams.
    if (auto whole = table.procFragment(ip, f, now)) done.push_back(std::move(whole));
  }
  return done;
}

// The fragments after the first (for a datagram of two, the last alone: dropped unless its
// first is still waiting).
std::vector<Bytes> Rest(std::vector<Bytes> fragments) {
  // The vector came in by value, so the caller's fragments stay whole. It must not be empty, as
  // erasing begin() of an empty vector is undefined.
  fragments.erase(fragments.begin());
  return fragments;
}

TEST(Fragments, ThreeInOrderFragmentsMakeOneDatagram) {
  tunstack::FragmentTable table;
  auto fragments = Fragments(77, 3000);
  auto done = Feed(table, fragments);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]->ip.Payload.size(), 3000u);
  EXPECT_EQ(done[0]->ip.Payload[2999], static_cast<std::uint8_t>(2999));
  // Completion removes the entry; if it stayed, the reuse of identification 77 below would run
  // into the old state.
  EXPECT_EQ(table.Pending(), 0u);

  // the same identification later starts a new reassembly
  done = Feed(table, Fragments(77, 2000));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]->ip.Payload.size(), 2000u);
}

TEST(Fragments, ALastFragmentAloneIsDropped) {
  tunstack::FragmentTable table;
  auto fragments = Fragments(78, 3000);
  EXPECT_TRUE(Feed(table, {fragments.back()}).empty());
  // An empty result alone would also fit a fragment that was stored to wait; the count shows that
  // nothing was kept.
  EXPECT_EQ(table.Pending(), 0u);
}

TEST(Fragments, ADatagramPast65535BytesIsDropped) {
  tunstack::FragmentTable table;
  auto fragments = Fragments(79, 3000);
  std::vector<Bytes> endless(50, fragments[1]);  // middle fragments only, never a last one
  // The order becomes the first fragment, 50 copies of the middle one, then the last, so the
  // datagram has a proper start and end and only its size can rule it out.
  endless.insert(endless.begin(), fragments[0]);
  endless.push_back(fragments[2]);
  // Whatever the fragments after the drop make, nothing larger than an IPv4 datagram comes out.
  for (const auto& whole : Feed(table, endless)) EXPECT_LE(whole->wire.size(), 65535u);
}

TEST(Fragments, AnIncompleteDatagramIsGivenUpAfter30Seconds) {
  // The two values stand on either side of the limit: at 29 seconds the datagram still completes,
  // at exactly 30 it is already given up.
  for (int waited : {29, 30}) {
    SCOPED_TRACE(waited);
    tunstack::FragmentTable table;
    auto fragments = Fragments(80, 2000);  // two fragments: a later one alone is dropped
    Feed(table, {fragments[0]}, kStart);
    auto done = Feed(table, Rest(fragments), kStart + std::chrono::seconds(waited));
    EXPECT_EQ(done.size(), waited < 30 ? 1u : 0u);
    // Zero holds both times for different reasons: at 29 seconds the datagram was completed, at 30
    // the old entry is gone and the late fragment was not stored.
    EXPECT_EQ(table.Pending(), 0u);
  }
}

TEST(Fragments, TheSameIdentificationFromTwoSourcesIsTwoDatagrams) {
  tunstack::FragmentTable table;
  auto a = Fragments(81, 3000, {10, 9, 9, 2}, 0);
  auto b = Fragments(81, 3000, {10, 9, 9, 3}, 100);
  std::vector<tunstack::IPPacketPtr> done;
  // The two datagrams are interleaved as a0, b0, a1, b1, a2, b2, so a table keyed by
  // identification alone would mix their bytes.
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (auto& whole : Feed(table, {a[i], b[i]})) done.push_back(std::move(whole));
  }
  ASSERT_EQ(done.size(), 2u);
  for (const auto& whole : done) {
    // The source address tells which datagram this is, so the check does not depend on which one
    // completed first.
    std::uint8_t first = whole->ip.SrcIP[3] == 2 ? 0 : 100;
    EXPECT_EQ(whole->ip.Payload.size(), 3000u);
    EXPECT_EQ(whole->ip.Payload[0], first);
    EXPECT_EQ(whole->ip.Payload[2999], static_cast<std::uint8_t>(first + 2999));
  }
}

// Each case starts datagrams (source, identification) in order and then tells which of them
// still complete.
TEST(Fragments, IncompleteDatagramsAreBoundedPerSourceAndInAll) {
  using Started = std::pair<std::uint8_t, std::uint16_t>;  // source's last byte, identification
  struct Case {
    std::string what;
    std::vector<Started> started;
    std::vector<Started> gone;
    std::vector<Started> kept;
  };
  auto from = [](std::uint8_t source, int count) {
    std::vector<Started> s;
    for (int i = 1; i <= count; ++i) s.push_back({source, static_cast<std::uint16_t>(i)});
    return s;
  };
  auto join = [](std::vector<std::vector<Started>> parts) {
    std::vector<Started> s;
    for (auto& p : parts) s.insert(s.end(), p.begin(), p.end());
    return s;
  };
  // In the second case source 3 holds the oldest entry of all, yet the 17th from source 2 costs
  // only source 2 its first. In the third, four sources hold 16 each, 64 in all, and the newcomer
  // from source 6 pushes out (2, 1) although no source is over its own limit.
  const Case cases[] = {
      {"16 from one source", from(2, 16), {}, {{2, 1}, {2, 16}}},
      {"the 17th from one source pushes out its oldest, not another source's",
       join({{{3, 1}}, from(2, 17)}), {{2, 1}}, {{3, 1}, {2, 2}, {2, 17}}},
      {"the 65th in all pushes out the oldest of all",
       join({from(2, 16), from(3, 16), from(4, 16), from(5, 16), {{6, 1}}}), {{2, 1}}, {{2, 2}, {5, 16}, {6, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tunstack::FragmentTable table;
    auto datagram = [](Started s) { return Fragments(s.second, 2000, {10, 9, 9, s.first}); };
    // Only the first fragment is fed, which leaves the datagram waiting. All carry the same time,
    // so the order of arrival alone decides which is oldest.
    for (const auto& s : c.started) Feed(table, {datagram(s)[0]});
    EXPECT_LE(table.Pending(), 64u);
    // Checking the lost ones first does no harm to the rest: a last fragment whose first is gone
    // is dropped without being stored, so it pushes nothing out.
    for (const auto& s : c.gone) EXPECT_TRUE(Feed(table, Rest(datagram(s))).empty()) << int(s.first) << "/" << s.second;
    for (const auto& s : c.kept) EXPECT_EQ(Feed(table, Rest(datagram(s))).size(), 1u) << int(s.first) << "/" << s.second;
  }
}

}  // namespace
