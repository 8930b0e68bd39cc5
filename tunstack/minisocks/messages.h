#pragma once
// SOCKS5 requests and replies with the host as text plus an address type.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/conn.h"
#include "tunstack/minisocks/errors.h"

namespace minisocks {

inline constexpr std::uint8_t kVersion = 5;
inline constexpr std::uint8_t kMethodNoAuth = 0;
inline constexpr std::uint8_t kCmdConnect = 1;
inline constexpr std::uint8_t kCmdUDPAssociate = 3;
inline constexpr std::uint8_t kRepSucceeded = 0;
inline constexpr std::uint8_t kAddrIPv4 = 1;
inline constexpr std::uint8_t kAddrDomain = 3;
inline constexpr std::uint8_t kAddrIPv6 = 4;

// The shape shared by a request and a reply: version, flag (command or reply code), reserved
// byte, address, port.
struct socksCommon {
  std::uint8_t Flag = 0;
  std::uint8_t HostType = 0;
  std::string Host;
  std::uint16_t Port = 0;
};

struct SocksRequest {
  std::uint8_t Cmd = 0;
  std::uint8_t HostType = 0;
  std::string DstHost;
  std::uint16_t DstPort = 0;
};

struct SocksReply {
  std::uint8_t Rep = 0;
  std::uint8_t HostType = 0;
  std::string BndHost;
  std::uint16_t BndPort = 0;
};

inline constexpr std::size_t kMaxDomain = 255;

// Appends the address bytes of `host` for address type `type` (a domain with its length byte;
// one longer than kMaxDomain bytes is refused).
HostError packSocksHost(std::uint8_t type, const std::string& host, std::vector<std::uint8_t>& out);

struct WriteResult {
  HostError error;
  std::size_t n = 0;
};
// One write of the whole message; nothing is written when the host cannot be packed.
platform::Task<WriteResult> writeSocksComm(platform::Conn& writer, const socksCommon& c);
platform::Task<WriteResult> WriteSocksRequest(platform::Conn& writer, const SocksRequest& request);

struct ReadResult {
  std::error_code ec;
  socksCommon common;
};
// Reads exactly one message and nothing after it; stream data that follows stays unread.
platform::Task<ReadResult> readSocksComm(platform::Conn& reader);

struct ReplyResult {
  std::error_code ec;
  SocksReply reply;
};
// Reads one reply; its Rep is for the caller to judge.
platform::Task<ReplyResult> ReadSocksReply(platform::Conn& reader);

// The text of address bytes: dotted IPv4, IPv6 (an IPv4-mapped one dotted), a domain as is.
std::string HostText(std::uint8_t type, std::span<const std::uint8_t> bytes);

}  // namespace minisocks
