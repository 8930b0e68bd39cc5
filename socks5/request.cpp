// Requests and replies: the same layout, read with the same steps.
#include <array>

#include "socks5/message_address.h"
#include "socks5/message_io.h"
#include "socks5/socks5.h"
#include "socks5/trace.h"

namespace socks5 {
namespace {

using detail::ReadExact;
using detail::WritePart;

struct AddressedMessage {
  std::array<std::uint8_t, 4> head{};  // VER, CMD or REP, RSV, ATYP
  std::vector<std::uint8_t> addr;
  std::vector<std::uint8_t> port;
};

// Reads VER, the two middle bytes, ATYP, the address field and the port; `malformed` is the
// error for an unknown ATYP or an empty name.
platform::Task<Result<AddressedMessage>> ReadAddressed(platform::Conn& conn,
                                                       std::error_code malformed) {
  using R = Result<AddressedMessage>;
  AddressedMessage m;
  if (auto ec = co_await ReadExact(conn, m.head)) co_return R{ec};
  if (m.head[0] != SocksVer) co_return R{ErrVersion};
  switch (m.head[3]) {
    case ATYPIPv4:
      m.addr.resize(4);
      break;
    case ATYPIPv6:
      m.addr.resize(16);
      break;
    case ATYPDomain: {
      std::uint8_t len = 0;
      if (auto ec = co_await ReadExact(conn, std::span(&len, 1))) co_return R{ec};
      if (len == 0) co_return R{malformed};
      m.addr.resize(1u + len);
      m.addr[0] = len;
      break;
    }
    default:
      co_return R{malformed};
  }
  // For a name the length byte is already in place; the name follows it.
  std::span<std::uint8_t> rest(m.addr);
  if (m.head[3] == ATYPDomain) rest = rest.subspan(1);
  if (auto ec = co_await ReadExact(conn, rest)) co_return R{ec};
  m.port.resize(2);
  if (auto ec = co_await ReadExact(conn, m.port)) co_return R{ec};
  co_return R{{}, std::move(m)};
}

platform::Task<std::error_code> WriteAddressed(platform::Conn& conn,
                                               std::array<std::uint8_t, 4> head,
                                               std::span<const std::uint8_t> addr,
                                               std::span<const std::uint8_t> port) {
  // One gathered write: the bytes on the wire are the same as three, and the peer gets the
  // message in one segment.
  std::array<asio::const_buffer, 3> parts{asio::buffer(head), asio::buffer(addr.data(), addr.size()),
                                          asio::buffer(port.data(), port.size())};
  co_return (co_await conn.Write(std::span<const asio::const_buffer>(parts))).ec;
}

}  // namespace

platform::Task<Result<Request>> NewRequestFrom(platform::Conn& conn) {
  using R = Result<Request>;
  auto [ec, m] = co_await ReadAddressed(conn, ErrBadRequest);
  if (ec) co_return R{ec};
  Request r{.Ver = m.head[0],
            .Cmd = m.head[1],
            .Rsv = m.head[2],
            .Atyp = m.head[3],
            .DstAddr = std::move(m.addr),
            .DstPort = std::move(m.port)};
  Trace("Got Request: %#v %#v %#v %#v %#v\n", r.Ver, r.Cmd, r.Rsv, r.Atyp,
        TracedAddress{r.Atyp, r.DstAddr, r.DstPort});
  co_return R{{}, std::move(r)};
}

platform::Task<std::error_code> Request::WriteTo(platform::Conn& conn) const {
  if (auto ec = co_await WriteAddressed(conn, {Ver, Cmd, Rsv, Atyp}, DstAddr, DstPort)) co_return ec;
  Trace("Sent Request: %#v %#v %#v %#v %#v\n", Ver, Cmd, Rsv, Atyp,
        TracedAddress{Atyp, DstAddr, DstPort});
  co_return std::error_code{};
}

std::string Request::Address() const { return MessageAddress(Atyp, DstAddr, DstPort); }

platform::Task<Result<Reply>> NewReplyFrom(platform::Conn& conn) {
  using R = Result<Reply>;
  auto [ec, m] = co_await ReadAddressed(conn, ErrBadReply);
  if (ec) co_return R{ec};
  Reply r{.Ver = m.head[0],
          .Rep = m.head[1],
          .Rsv = m.head[2],
          .Atyp = m.head[3],
          .BndAddr = std::move(m.addr),
          .BndPort = std::move(m.port)};
  Trace("Got Reply: %#v %#v %#v %#v %#v\n", r.Ver, r.Rep, r.Rsv, r.Atyp,
        TracedAddress{r.Atyp, r.BndAddr, r.BndPort});
  co_return R{{}, std::move(r)};
}

platform::Task<std::error_code> Reply::WriteTo(platform::Conn& conn) const {
  if (auto ec = co_await WriteAddressed(conn, {Ver, Rep, Rsv, Atyp}, BndAddr, BndPort)) co_return ec;
  Trace("Sent Reply: %#v %#v %#v %#v %#v\n", Ver, Rep, Rsv, Atyp,
        TracedAddress{Atyp, BndAddr, BndPort});
  co_return std::error_code{};
}

std::string Reply::Address() const { return MessageAddress(Atyp, BndAddr, BndPort); }

}  // namespace socks5
