// Method negotiation and the user name/password sub-negotiation.
#include <array>

#include "socks5/message_io.h"
#include "socks5/socks5.h"
#include "socks5/trace.h"

namespace socks5 {

using detail::ReadExact;
using detail::WritePart;

// Reads the greeting in two steps, because only its second byte tells how many method bytes
// follow. For 05 02 00 02 the head takes 05 02 and Methods becomes {0, 2}.
platform::Task<Result<NegotiationRequest>> NewNegotiationRequestFrom(platform::Conn& conn) {
  using R = Result<NegotiationRequest>;
  std::array<std::uint8_t, 2> head{};
  if (auto ec = co_await ReadExact(conn, head)) co_return R{ec};
  if (head[0] != SocksVer) co_return R{ErrVersion};
  // Refused before the second read. Nothing is written to the peer here; the caller only gets the
  // error.
  if (head[1] == 0) co_return R{ErrBadRequest};
  NegotiationRequest m{.Ver = head[0], .NMethods = head[1], .Methods = {}};
  // The count is a single byte, so the peer can make this grow to 255 bytes at most.
  m.Methods.resize(m.NMethods);
  if (auto ec = co_await ReadExact(conn, m.Methods)) co_return R{ec};
  Trace("Got NegotiationRequest: %#v %#v %#v\n", m.Ver, m.NMethods, m.Methods);
  co_return R{{}, std::move(m)};
}

// NMethods is sent as it stands, so whoever fills the message must keep it equal to the size of
// Methods; otherwise the peer reads too few or too many bytes.
platform::Task<std::error_code> NegotiationRequest::WriteTo(platform::Conn& conn) const {
  // One gathered write: the bytes on the wire are the same as three, and servers that take the
  // greeting from a single read (microsocks) get all of it.
  std::array<asio::const_buffer, 3> parts{asio::buffer(&Ver, 1), asio::buffer(&NMethods, 1),
                                          asio::buffer(Methods)};
  if (auto r = co_await conn.Write(std::span<const asio::const_buffer>(parts)); r.ec) co_return r.ec;
  Trace("Sent NegotiationRequest: %#v %#v %#v\n", Ver, NMethods, Methods);
  co_return std::error_code{};
}

// Checks the version only. Whether the chosen method is the one offered is for Client::Negotiate
// to decide, as this reader does not know the offer.
platform::Task<Result<NegotiationReply>> NewNegotiationReplyFrom(platform::Conn& conn) {
  using R = Result<NegotiationReply>;
  std::array<std::uint8_t, 2> head{};
  if (auto ec = co_await ReadExact(conn, head)) co_return R{ec};
  if (head[0] != SocksVer) co_return R{ErrVersion};
  NegotiationReply m{.Ver = head[0], .Method = head[1]};
  Trace("Got NegotiationReply: %#v %#v\n", m.Ver, m.Method);
  co_return R{{}, m};
}

platform::Task<std::error_code> NegotiationReply::WriteTo(platform::Conn& conn) const {
  const std::array<std::uint8_t, 2> bytes{Ver, Method};
  if (auto ec = co_await WritePart(conn, bytes)) co_return ec;
  Trace("Sent NegotiationReply: %#v %#v\n", Ver, Method);
  co_return std::error_code{};
}

// Takes three exact reads: version and name length, then the name with the password length, then
// the password. Each read asks only for bytes already announced, so nothing sent behind the
// message is consumed.
platform::Task<Result<UserPassNegotiationRequest>> NewUserPassNegotiationRequestFrom(
    platform::Conn& conn) {
  using R = Result<UserPassNegotiationRequest>;
  std::array<std::uint8_t, 2> head{};
  if (auto ec = co_await ReadExact(conn, head)) co_return R{ec};
  // This sub-negotiation has its own version number, separate from SocksVer.
  if (head[0] != UserPassVer) co_return R{ErrUserPassVersion};
  if (head[1] == 0) co_return R{ErrBadRequest};
  // The name and the PLEN byte behind it come in one read.
  std::vector<std::uint8_t> name_plen(head[1] + 1u);
  if (auto ec = co_await ReadExact(conn, name_plen)) co_return R{ec};
  // With a name length of 3 the vector holds 4 bytes: the last is the password length, and
  // removing it leaves just the name, ready to be moved into Uname.
  std::uint8_t plen = name_plen.back();
  if (plen == 0) co_return R{ErrBadRequest};
  name_plen.pop_back();
  UserPassNegotiationRequest m{
      .Ver = head[0], .Ulen = head[1], .Uname = std::move(name_plen), .Plen = plen, .Passwd = {}};
  m.Passwd.resize(plen);
  if (auto ec = co_await ReadExact(conn, m.Passwd)) co_return R{ec};
  // The mask stands in for both credentials, so neither reaches the trace.
  Trace("Got UserPassNegotiationRequest: %#v %#v %#v\n", m.Ver, kCredentialMask, kCredentialMask);
  co_return R{{}, std::move(m)};
}

platform::Task<std::error_code> UserPassNegotiationRequest::WriteTo(platform::Conn& conn) const {
  // One gathered write, as for the greeting.
  const std::array<std::uint8_t, 2> head{Ver, Ulen};
  // The buffers only point at `head` and the members, so this object must stay alive and unchanged
  // until the write has ended.
  std::array<asio::const_buffer, 4> parts{asio::buffer(head), asio::buffer(Uname),
                                          asio::buffer(&Plen, 1), asio::buffer(Passwd)};
  if (auto r = co_await conn.Write(std::span<const asio::const_buffer>(parts)); r.ec) co_return r.ec;
  Trace("Sent UserNameNegotiationRequest: %#v %#v %#v\n", Ver, kCredentialMask, kCredentialMask);
  co_return std::error_code{};
}

// A failure status is still a well-formed reply and gives no error here; Client::Authenticate
// turns it into ErrUserPassAuth.
platform::Task<Result<UserPassNegotiationReply>> NewUserPassNegotiationReplyFrom(
    platform::Conn& conn) {
  using R = Result<UserPassNegotiationReply>;
  std::array<std::uint8_t, 2> head{};
  if (auto ec = co_await ReadExact(conn, head)) co_return R{ec};
  if (head[0] != UserPassVer) co_return R{ErrUserPassVersion};
  UserPassNegotiationReply m{.Ver = head[0], .Status = head[1]};
  Trace("Got UserPassNegotiationReply: %#v %#v \n", m.Ver, m.Status);
  co_return R{{}, m};
}

platform::Task<std::error_code> UserPassNegotiationReply::WriteTo(platform::Conn& conn) const {
  const std::array<std::uint8_t, 2> bytes{Ver, Status};
  if (auto ec = co_await WritePart(conn, bytes)) co_return ec;
  Trace("Sent UserPassNegotiationReply: %#v %#v \n", Ver, Status);
  co_return std::error_code{};
}

}  // namespace socks5
