// Reading DNS messages for the answer cache: the fields it keys and times answers by, and the
// malformed messages it must refuse rather than read past their end or loop in.
#include <gtest/gtest.h>

#include <string>

#include "tests/tunstack/dns_message.h"
#include "tunstack/dns_message.h"

namespace {

using dnstest::Bytes;
using dnstest::Put16;

TEST(DnsMessage, ReadsTheFieldsOfAnAnswer) {
  Bytes answer = dnstest::Answer(0xBEEF, "www.Example.com", dnstest::kTypeAAAA, 0, {300, 60});
  tunstack::DnsMessage m;
  ASSERT_TRUE(tunstack::ParseDnsMessage(answer, m));
  EXPECT_EQ(m.id, 0xBEEF);
  EXPECT_EQ(m.rcode, 0);
  EXPECT_TRUE(m.hasQuestion);
  // The name is kept in wire form: a length byte before each label, letter case untouched, and the
  // closing zero included. The explicit 17 is needed because a string built from the literal alone
  // would stop at that zero.
  EXPECT_EQ(m.questionName, std::string("\3www\7Example\3com\0", 17));
  EXPECT_EQ(m.questionType, dnstest::kTypeAAAA);
  EXPECT_EQ(m.answers, 2u);
  EXPECT_EQ(m.firstAnswerTTL, 300u);

  // The same m is used again on purpose: it still holds two answers and a time to live of 300, so
  // the zeros below show that parsing resets its fields.
  Bytes refused = dnstest::Answer(7, "nx.example", dnstest::kTypeA, 5, {});
  ASSERT_TRUE(tunstack::ParseDnsMessage(refused, m));
  EXPECT_EQ(m.rcode, 5);
  EXPECT_EQ(m.answers, 0u);
  EXPECT_EQ(m.firstAnswerTTL, 0u);
}

// A header with one question whose name is `name` (raw bytes, terminator included), then the
// question's type and class.
Bytes WithName(const Bytes& name, std::uint16_t answers = 0) {
  Bytes b;
  // These six 16-bit words are the 12-byte header, so the name starts at offset 12. The pointer
  // cases below count on that.
  for (std::uint16_t v : {std::uint16_t{1}, std::uint16_t{0x0100}, std::uint16_t{1}, answers,
                          std::uint16_t{0}, std::uint16_t{0}})
    Put16(b, v);
  for (auto byte : name) b.push_back(byte);
  Put16(b, dnstest::kTypeA);
  Put16(b, 1);
  return b;
}

Bytes Labels(std::initializer_list<std::size_t> sizes) {
  Bytes name;
  for (std::size_t size : sizes) {
    // A size of 64 becomes the byte 0x40, whose top two bits no longer mark a plain label; that is
    // how the case with a 64-byte label is built.
    name.push_back(static_cast<std::uint8_t>(size));
    for (std::size_t i = 0; i < size; ++i) name.push_back('a');
  }
  name.push_back(0);
  return name;
}

TEST(DnsMessage, WhatIsWellFormed) {
  const Bytes answer = dnstest::Answer(1, "a.example", dnstest::kTypeA, 0, {60});
  Bytes trailing = answer;
  trailing.push_back(0xFF);
  // Only the last byte of the address is missing, so the record's header is intact and its stated
  // data length reaches one byte past the end.
  const Bytes data_past_end(answer.begin(), answer.end() - 1);
  Bytes more_records_claimed = answer;
  // Byte 7 is the low half of the answer count, raised here from 1 to 2 while the message still
  // carries one record.
  more_records_claimed[7] = 2;
  // Length bytes and the closing zero count towards a name's limit: labels of 63, 63, 63 and 61
  // make 3 * 64 + 62 + 1 = 255, and one more byte is too many. In the cut messages, 12 + 11 + 2 is
  // header, name and type without the class. The pointer to offset 0 lands on a zero byte, which
  // would read as the root name, so it must be refused for pointing into the header.
  struct Case {
    std::string what;
    Bytes message;
    bool ok;
  } const cases[] = {
      {"an answer", answer, true},
      {"bytes after the last record", trailing, true},
      {"a name of 255 bytes", WithName(Labels({63, 63, 63, 61})), true},
      {"the root name", WithName({0}), true},
      {"a header cut short", Bytes(answer.begin(), answer.begin() + 11), false},
      {"record data past the end", data_past_end, false},
      {"more records claimed than carried", more_records_claimed, false},
      {"a question cut in its name", Bytes(answer.begin(), answer.begin() + 15), false},
      {"a question without its class", Bytes(answer.begin(), answer.begin() + 12 + 11 + 2), false},
      {"a name of 256 bytes", WithName(Labels({63, 63, 63, 62})), false},
      {"a label of 64 bytes", WithName(Labels({64})), false},
      {"an unused label type", WithName({0x41, 'a', 0}), false},
      {"a pointer to the header's start", WithName({0xC0, 0x00}), false},
      {"a pointer past the end", WithName({0xC0, 0xFF}), false},
      {"a pointer to itself", WithName({0xC0, 12}), false},
      {"a pointer cut in half", Bytes{0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0}, false},
  };
  for (const auto& c : cases) {
    tunstack::DnsMessage m;
    EXPECT_EQ(tunstack::ParseDnsMessage(c.message, m), c.ok) << c.what;
  }
}

TEST(DnsMessage, CompressedQuestionNamesAreReadInFull) {
  // The second question's name ends in a pointer to the first's "example" label; the answer's
  // owner points at the second question. Only the first question is kept, uncompressed.
  Bytes b;
  for (std::uint16_t v : {std::uint16_t{1}, std::uint16_t{0x8180}, std::uint16_t{2},
                          std::uint16_t{1}, std::uint16_t{0}, std::uint16_t{0}})
    Put16(b, v);
  // The name starts at offset 12, so the length byte of "example" is at 12 + 4 = 16, the target of
  // the pointer in the second question.
  Bytes first = {3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0};
  for (auto x : first) b.push_back(x);
  Put16(b, dnstest::kTypeA);
  Put16(b, 1);
  // This is 12 + 13 + 4 = 29, taken before the second name is written, so the answer's owner
  // becomes 0xC01D and leads through two pointers in a row.
  std::size_t second = b.size();
  for (auto x : Bytes{4, 'm', 'a', 'i', 'l', 0xC0, 16}) b.push_back(x);
  Put16(b, dnstest::kTypeA);
  Put16(b, 1);
  Put16(b, static_cast<std::uint16_t>(0xC000 | second));
  // Type, class, the high and low halves of the time to live, and the data length. The 99 sits in
  // the low half.
  for (std::uint16_t v : {dnstest::kTypeA, std::uint16_t{1}, std::uint16_t{0}, std::uint16_t{99},
                          std::uint16_t{4}})
    Put16(b, v);
  for (auto x : Bytes{10, 0, 0, 1}) b.push_back(x);
  tunstack::DnsMessage m;
  ASSERT_TRUE(tunstack::ParseDnsMessage(b, m));
  EXPECT_EQ(m.questionName, std::string(first.begin(), first.end()));
  EXPECT_EQ(m.answers, 1u);
  // Reaching 99 proves that both questions were stepped over correctly: a compressed name takes up
  // only the bytes up to and including its pointer, not the length of the name it stands for.
  EXPECT_EQ(m.firstAnswerTTL, 99u);
}

}  // namespace
