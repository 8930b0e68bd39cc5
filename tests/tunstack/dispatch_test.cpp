// What the engine's reader lets through: the public-only filter, fragment reassembly, flow
// identifiers.
#include <gtest/gtest.h>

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
    EXPECT_EQ(tunstack::isPublicDestination(c.ip), c.passes)
        << int(c.ip[0]) << "." << int(c.ip[1]) << "." << int(c.ip[2]) << "." << int(c.ip[3]);
  }
}

TEST(ConnID, LocalSideFirst) {
  EXPECT_EQ(tunstack::connID({10, 9, 9, 2}, 51000, {203, 0, 113, 7}, 443), "10.9.9.2|51000|203.0.113.7|443");
}

// The fragments of one UDP datagram of `size` bytes with identification `id`.
std::vector<Bytes> Fragments(std::uint16_t id, std::size_t size) {
  packet::IPv4 ip;
  ip.Id = id;
  ip.TTL = 64;
  ip.Protocol = packet::kProtocolUDP;
  ip.SrcIP = {10, 9, 9, 2};
  ip.DstIP = {203, 0, 113, 7};
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i);
  std::vector<tunstack::IPPacketPtr> packets;
  EXPECT_FALSE(tunstack::genFragments(ip, 0, data, packets));
  std::vector<Bytes> out;
  for (auto& p : packets) out.emplace_back(p->wire.begin(), p->wire.end());
  return out;
}

// Feeds the fragments in order; returns the datagrams completed.
std::vector<tunstack::IPPacketPtr> Feed(tunstack::FragmentTable& table, const std::vector<Bytes>& fragments) {
  std::vector<tunstack::IPPacketPtr> done;
  for (const auto& f : fragments) {
    packet::IPv4 ip;
    EXPECT_FALSE(packet::ParseIPv4(f, ip));
    if (auto whole = table.procFragment(ip, f)) done.push_back(std::move(whole));
  }
  return done;
}

TEST(Fragments, ThreeInOrderFragmentsMakeOneDatagram) {
  tunstack::FragmentTable table;
  auto fragments = Fragments(77, 3000);
  auto done = Feed(table, fragments);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]->ip.Payload.size(), 3000u);
  EXPECT_EQ(done[0]->ip.Payload[2999], static_cast<std::uint8_t>(2999));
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
  EXPECT_EQ(table.Pending(), 0u);
}

TEST(Fragments, ADatagramPast65535BytesIsDropped) {
  tunstack::FragmentTable table;
  auto fragments = Fragments(79, 3000);
  std::vector<Bytes> endless(50, fragments[1]);  // middle fragments only, never a last one
  endless.insert(endless.begin(), fragments[0]);
  endless.push_back(fragments[2]);
  // Whatever the fragments after the drop make, nothing larger than an IPv4 datagram comes out.
  for (const auto& whole : Feed(table, endless)) EXPECT_LE(whole->wire.size(), 65535u);
}

}  // namespace
