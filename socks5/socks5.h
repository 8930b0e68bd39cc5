#pragma once
// SOCKS5 messages (RFC 1928) and the user name/password sub-negotiation (RFC 1929): one record
// per message, a reader that takes it from a connection and checks it, and a writer.
//
// Address fields hold exactly the bytes between ATYP and the port on the wire: 4 bytes for
// IPv4, 16 for IPv6, and for a domain name the length byte followed by the name. Port fields
// hold two bytes, most significant first.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/asio.h"
#include "platform/conn.h"
#include "socks5/address.h"
#include "socks5/errors.h"

namespace socks5 {

inline constexpr std::uint8_t SocksVer = 5;
inline constexpr std::uint8_t UserPassVer = 1;

inline constexpr std::uint8_t MethodNone = 0;
inline constexpr std::uint8_t MethodUsernamePassword = 2;
inline constexpr std::uint8_t MethodUnsupportAll = 255;

inline constexpr std::uint8_t CmdConnect = 1;
inline constexpr std::uint8_t CmdBind = 2;
inline constexpr std::uint8_t CmdUDP = 3;

inline constexpr std::uint8_t RepSuccess = 0;
inline constexpr std::uint8_t RepHostUnreachable = 4;
inline constexpr std::uint8_t RepConnectionRefused = 5;
inline constexpr std::uint8_t RepCommandNotSupported = 7;

inline constexpr std::uint8_t UserPassStatusSuccess = 0;
inline constexpr std::uint8_t UserPassStatusFailure = 1;

// The address types ATYPIPv4, ATYPDomain and ATYPIPv6 are in socks5/address.h.

// What a reader returns: the error, or no error and the value.
// `auto [ec, request] = co_await NewRequestFrom(conn);`
template <typename T>
struct Result {
  std::error_code ec;
  T value{};
};

// Each WriteTo writes its fields as stored, without checks, in the writes named at it, and
// returns the first write error. The record must live until the returned task has finished.
struct NegotiationRequest {
  std::uint8_t Ver = 0;
  std::uint8_t NMethods = 0;
  std::vector<std::uint8_t> Methods{};

  // VER, NMETHODS (as stored), METHODS: one gathered write.
  platform::Task<std::error_code> WriteTo(platform::Conn& conn) const;
};

struct NegotiationReply {
  std::uint8_t Ver = 0;
  std::uint8_t Method = 0;

  platform::Task<std::error_code> WriteTo(platform::Conn& conn) const;
};

struct UserPassNegotiationRequest {
  std::uint8_t Ver = 0;
  std::uint8_t Ulen = 0;
  std::vector<std::uint8_t> Uname{};
  std::uint8_t Plen = 0;
  std::vector<std::uint8_t> Passwd{};

  // VER and ULEN, UNAME, PLEN, PASSWD: one gathered write.
  platform::Task<std::error_code> WriteTo(platform::Conn& conn) const;
};

struct UserPassNegotiationReply {
  std::uint8_t Ver = 0;
  std::uint8_t Status = 0;

  platform::Task<std::error_code> WriteTo(platform::Conn& conn) const;
};

struct Request {
  std::uint8_t Ver = 0;
  std::uint8_t Cmd = 0;
  std::uint8_t Rsv = 0;
  std::uint8_t Atyp = 0;
  std::vector<std::uint8_t> DstAddr{};
  std::vector<std::uint8_t> DstPort{};

  // The four header bytes, DST.ADDR, DST.PORT: one gathered write.
  platform::Task<std::error_code> WriteTo(platform::Conn& conn) const;
  // host:port, an IPv6 host in brackets.
  std::string Address() const;
};

struct Reply {
  std::uint8_t Ver = 0;
  std::uint8_t Rep = 0;
  std::uint8_t Rsv = 0;
  std::uint8_t Atyp = 0;
  std::vector<std::uint8_t> BndAddr{};
  std::vector<std::uint8_t> BndPort{};

  // The four header bytes, BND.ADDR, BND.PORT: one gathered write.
  platform::Task<std::error_code> WriteTo(platform::Conn& conn) const;
  std::string Address() const;
};

inline constexpr std::array<std::uint8_t, 2> ZeroRsv{};

// A UDP datagram. Its byte fields are views: a parsed datagram refers into the caller's receive
// buffer (which must outlive it), except that a domain-name address is copied into storage the
// datagram shares with its copies. A built datagram views whatever the builder points it at.
struct Datagram {
  std::span<const std::uint8_t> Rsv = ZeroRsv;
  std::uint8_t Frag = 0;
  std::uint8_t Atyp = 0;
  std::span<const std::uint8_t> DstAddr{};
  std::span<const std::uint8_t> DstPort{};
  std::span<const std::uint8_t> Data{};
  // Owns DstAddr when the datagram holds its own copy of it.
  std::shared_ptr<const std::uint8_t[]> addr_storage_{};

  // Copies `addr` into the datagram's own storage and points DstAddr at it.
  void KeepDstAddr(std::span<const std::uint8_t> addr);

  std::string Address() const;
  // A new buffer: RSV, FRAG, ATYP, DST.ADDR, DST.PORT, DATA.
  std::vector<std::uint8_t> Bytes() const;
  // The length of Bytes().
  std::size_t Size() const;
  // Writes Bytes() into `out` without allocating and returns Size(), or 0 when `out` is shorter.
  // Data may already lie inside `out` (it is moved first, with memmove); the other fields must
  // not point into `out`.
  std::size_t WriteBytes(std::span<std::uint8_t> out) const;
};

// Readers: each reads exactly the bytes of its message, checks them as it goes and stops at the
// first failure. An I/O error (end of stream included) is returned unchanged.
platform::Task<Result<NegotiationRequest>> NewNegotiationRequestFrom(platform::Conn& conn);
platform::Task<Result<NegotiationReply>> NewNegotiationReplyFrom(platform::Conn& conn);
platform::Task<Result<UserPassNegotiationRequest>> NewUserPassNegotiationRequestFrom(
    platform::Conn& conn);
platform::Task<Result<UserPassNegotiationReply>> NewUserPassNegotiationReplyFrom(
    platform::Conn& conn);
platform::Task<Result<Request>> NewRequestFrom(platform::Conn& conn);
platform::Task<Result<Reply>> NewReplyFrom(platform::Conn& conn);

// Parses one received UDP payload in place; at least one data byte must follow the port.
Result<Datagram> NewDatagramFromBytes(std::span<const std::uint8_t> bytes);

}  // namespace socks5
