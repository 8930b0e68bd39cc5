/*
 * Carries out a connect or UDP associate request and answers the client. Connect and UDP first do
 * the step that can fail, dialling or resolving, so that a single reply can tell the outcome.
 * Failures go through Refuse, successes through WriteSuccessReply with an address converted by
 * AddressOf. `out` is set only once the success reply has been written, so an error return leaves
 * it untouched.
 */
#include "socks5/server_side.h"

#include <array>

#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/lookup_share.h"
#include "platform/resolve.h"
#include "socks5/dial.h"
#include "socks5/trace.h"

namespace socks5 {
namespace {

platform::Task<std::error_code> WriteSuccessReply(platform::Conn& conn, const AddressBytes& bound) {
  Reply reply{.Ver = SocksVer,
              .Rep = RepSuccess,
              .Rsv = 0,
              .Atyp = bound.type,
              .BndAddr = bound.addr,
              .BndPort = {bound.port[0], bound.port[1]}};
  // Awaited here because WriteTo needs `reply` alive until its task has finished.
  co_return co_await reply.WriteTo(conn);
}

// The failure reply, then `err` unless the reply could not be written.
platform::Task<std::error_code> Refuse(platform::Conn& conn, const Request& request,
                                       std::error_code err) {
  if (auto ec = co_await WriteFailureReply(conn, request.Atyp, RepHostUnreachable)) co_return ec;
  co_return err;
}

}  // namespace

platform::Task<std::error_code> WriteFailureReply(platform::Conn& conn, std::uint8_t requestAtyp,
                                                  std::uint8_t rep) {
  // A domain-name request gets the IPv4 form too: 4 header bytes, 4 address bytes and 2 port bytes
  // make 10, against 22 for IPv6.
  bool v6 = requestAtyp == ATYPIPv6;
  Reply reply{.Ver = SocksVer,
              .Rep = rep,
              .Rsv = 0,
              .Atyp = v6 ? ATYPIPv6 : ATYPIPv4,
              .BndAddr = std::vector<std::uint8_t>(v6 ? 16 : 4, 0),
              .BndPort = {0, 0}};
  co_return co_await reply.WriteTo(conn);
}

platform::Task<std::error_code> Connect(const Request& request, platform::Conn& conn,
                                        std::unique_ptr<platform::TcpConn>& out) {
  std::string address = request.Address();
  if (Debug) platform::Log("Call: " + address);
  std::unique_ptr<platform::TcpConn> remote;
  // The dial delivers its connection through `remote`, which must therefore stay in this frame
  // until the await below ends.
  auto dial = Dial->DialTCP(address, remote);
  if (auto ec = co_await platform::WithLookupShare(conn.RemoteAddr().address(), address,
                                                   std::move(dial))) {
    co_return co_await Refuse(conn, request, ec);
  }
  AddressBytes bound = AddressOf(remote->LocalAddr());
  if (auto ec = co_await WriteSuccessReply(conn, bound)) {
    // The caller gets only the error and never sees this connection, so it is closed here.
    remote->Close();
    co_return ec;
  }
  out = std::move(remote);
  co_return std::error_code{};
}

platform::Task<std::error_code> UDP(const Request& request, platform::Conn& conn,
                                    const platform::udp::endpoint& serverAddr,
                                    platform::udp::endpoint& out) {
  platform::udp::endpoint declared;
  if (auto ec = co_await platform::ResolveUDP(request.Address(), declared)) {
    co_return co_await Refuse(conn, request, ec);
  }
  if (Debug) {
    platform::Log("Client wants to start UDP talk use " + platform::EndpointText(declared));
  }
  AddressBytes bound = AddressOf(serverAddr);
  if (auto ec = co_await WriteSuccessReply(conn, bound)) co_return ec;
  // The declared port may be 0; AssociateAndWait then holds the connection for a fixed time
  // instead.
  out = declared;
  co_return std::error_code{};
}

}  // namespace socks5
