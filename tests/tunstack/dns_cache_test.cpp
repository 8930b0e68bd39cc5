// The DNS answer cache: what is kept and under which key, the identification of a replayed
// answer, expiry, and the bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tunstack/dns_message.h"
#include "tunstack/dns_cache.h"

namespace {

using dnstest::Answer;
using dnstest::Bytes;
using dnstest::kTypeA;
using dnstest::kTypeAAAA;
using dnstest::Query;
using Clock = tunstack::dnsCache::Clock;
using std::chrono::seconds;

const Clock::time_point kStart = Clock::now();

// Every case stores one message in a fresh cache and asks one question, so a miss has a single
// cause: the answer was refused, the key differs, or the question could not be read.
TEST(DNSCache, WhatIsKeptAndFound) {
  struct Case {
    std::string what;
    Bytes stored;
    Bytes query;
    bool hit;
  };
  // The two times to live differ from each other, and the identification differs from that of the
  // questions below, so a replay that forgot to replace it would be noticed.
  const Bytes a_answer = Answer(0x1111, "www.Example.com", kTypeA, 0, {300, 60});
  const Case cases[] = {
      {"same name and type", a_answer, Query(0x2222, "www.Example.com", kTypeA), true},
      {"another type is another key", a_answer, Query(0x2222, "www.Example.com", kTypeAAAA), false},
      {"letter case is kept in the key", a_answer, Query(0x2222, "www.example.com", kTypeA), false},
      {"another name", a_answer, Query(0x2222, "mail.Example.com", kTypeA), false},
      {"AAAA answers are kept too", Answer(1, "v6.example.net", kTypeAAAA, 0, {60}),
       Query(2, "v6.example.net", kTypeAAAA), true},
      {"name error is not kept", Answer(1, "nx.example.com", kTypeA, 3, {60}), Query(2, "nx.example.com", kTypeA), false},
      {"server failure is not kept", Answer(1, "sf.example.com", kTypeA, 2, {60}), Query(2, "sf.example.com", kTypeA), false},
      {"no answer records are not kept", Answer(1, "empty.example.com", kTypeA, 0, {}),
       Query(2, "empty.example.com", kTypeA), false},
      {"a response that does not parse", Bytes(a_answer.begin(), a_answer.end() - 3),
       Query(0x2222, "www.Example.com", kTypeA), false},
      {"a question that does not parse", a_answer, Bytes{1, 2, 3}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tunstack::dnsCache cache;
    cache.store(c.stored, kStart);
    Bytes answer;
    // One second is well inside every time to live used here (60 or more), so no miss in this
    // table comes from expiry.
    ASSERT_EQ(cache.query(c.query, answer, kStart + seconds(1)), c.hit);
    if (!c.hit) continue;
    // replayed unchanged but for the identification, which is the question's
    ASSERT_EQ(answer.size(), c.stored.size());
    EXPECT_EQ(answer[0], c.query[0]);
    EXPECT_EQ(answer[1], c.query[1]);
    // Everything after the two identification bytes must match, times to live included: they are
    // replayed as stored, not lowered by the second that has passed.
    EXPECT_TRUE(std::equal(answer.begin() + 2, answer.end(), c.stored.begin() + 2));
  }
}

TEST(DNSCache, AnAnswerLivesForTheTimeToLiveOfItsFirstRecord) {
  tunstack::dnsCache cache;
  // The second record's 3600 would still allow a hit at 31 seconds; only the first record's 30
  // counts, and second 30 itself is still inside.
  cache.store(Answer(1, "t.example.com", kTypeA, 0, {30, 3600}), kStart);
  Bytes answer;
  const Bytes query = Query(2, "t.example.com", kTypeA);
  EXPECT_TRUE(cache.query(query, answer, kStart + seconds(30)));
  EXPECT_FALSE(cache.query(query, answer, kStart + seconds(31)));
  EXPECT_EQ(cache.Size(), 0u);  // found expired: removed
  EXPECT_EQ(cache.Bytes(), 0u);

  // a new answer replaces the old one under its key
  cache.store(Answer(3, "t.example.com", kTypeA, 0, {10}), kStart);
  // Now the later record is the shorter one. The hit at 50 seconds needs the new first value of
  // 100, since the replaced answer with 10 would be over and the second record's 1 must not count.
  cache.store(Answer(4, "t.example.com", kTypeA, 0, {100, 1}), kStart);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_TRUE(cache.query(query, answer, kStart + seconds(50)));
  // Equality with one message shows that the size of the replaced answer was taken off the total,
  // and that the total counts message bytes only.
  EXPECT_EQ(cache.Bytes(), answer.size());
}

TEST(DNSCache, AtItsBoundsExpiredAnswersGoFirstThenTheOldest) {
  // All four names have the same length, so each answer is as large as this one, 47 bytes. A limit
  // of three times that, 141, is filled exactly by a, b and c, and d would make 188.
  const Bytes one = Answer(1, "a.example.com", kTypeA, 0, {60});
  struct Case {
    std::string what;
    tunstack::DnsCacheLimits limits;
    std::vector<std::uint32_t> ttls;  // of a, b, c, stored in that order at the start
    std::vector<bool> kept;           // a, b, c, d after d is stored 10 s later
  };
  // In the second case b, with 5 seconds, is over when d arrives at 10, so it goes although a is
  // older. In the last case b is just as expired but stays, because a store that fits removes
  // nothing.
  const Case cases[] = {
      {"count: the oldest goes", {3, 1 << 20}, {60, 60, 60}, {false, true, true, true}},
      {"count: an expired one goes first", {3, 1 << 20}, {60, 5, 60}, {true, false, true, true}},
      {"bytes: the oldest goes", {100, 3 * one.size()}, {60, 60, 60}, {false, true, true, true}},
      {"under the bounds nothing goes", {4, 4 * one.size()}, {60, 5, 60}, {true, true, true, true}},
  };
  const char* names[] = {"a.example.com", "b.example.com", "c.example.com", "d.example.com"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tunstack::dnsCache cache(c.limits);
    for (int i = 0; i < 3; ++i) cache.store(Answer(1, names[i], kTypeA, 0, {c.ttls[i]}), kStart);
    cache.store(Answer(1, names[3], kTypeA, 0, {60}), kStart + seconds(10));
    // The limits are inclusive: a cache filled exactly to a bound is allowed, and only going past
    // it makes room.
    EXPECT_LE(cache.Size(), c.limits.maxEntries);
    EXPECT_LE(cache.Bytes(), c.limits.maxBytes);
    for (int i = 0; i < 4; ++i) {
      Bytes answer;
      // looked up before anything expires (b's 5 s are over, but it is either gone or kept)
      bool found = cache.query(Query(2, names[i], kTypeA), answer, kStart + seconds(1));
      EXPECT_EQ(found, c.kept[i]) << names[i];
    }
  }
}

TEST(DNSCache, AnAnswerLargerThanTheWholeCacheIsNotKept) {
  const Bytes big = Answer(1, "big.example.com", kTypeA, 0, {60, 60, 60});
  // The limit is one byte short of the big answer, so no amount of eviction could make it fit.
  tunstack::dnsCache cache({10, big.size() - 1});
  cache.store(Answer(1, "small.example.com", kTypeA, 0, {60}), kStart);
  cache.store(big, kStart);
  Bytes answer;
  EXPECT_FALSE(cache.query(Query(2, "big.example.com", kTypeA), answer, kStart));
  // The small answer must survive: an oversized one has to be refused before any eviction starts,
  // or it would empty the cache for nothing.
  EXPECT_TRUE(cache.query(Query(2, "small.example.com", kTypeA), answer, kStart));
}

}  // namespace
