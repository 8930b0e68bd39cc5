#pragma once
// What the answer cache reads of a DNS message (RFC 1035, section 4), once the whole message
// is known to be well-formed: the header, every question and every record lie within it, and
// every name is sound (compression pointers followed, at most 126 of them, none to offset 0 or
// past the end; labels of at most 63 bytes; at most 255 bytes in all). Records' data are not
// looked into: the cache replays them as they came. Bytes after the last record are allowed.
#include <cstdint>
#include <span>
#include <string>

namespace tunstack {

struct DnsMessage {
  std::uint16_t id = 0;
  std::uint8_t rcode = 0;  // the header's four bits
  bool hasQuestion = false;
  // The first question's name, uncompressed: each label after its length byte, letter case as
  // carried, the root's zero byte last.
  std::string questionName;
  std::uint16_t questionType = 0;
  std::size_t answers = 0;
  std::uint32_t firstAnswerTTL = 0;  // seconds; 0 without an answer record
};

// False for a message that is not well-formed as above.
bool ParseDnsMessage(std::span<const std::uint8_t> wire, DnsMessage& out);

}  // namespace tunstack
