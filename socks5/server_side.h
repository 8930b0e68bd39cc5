#pragma once
// The server-side actions on a request: connect its destination, answer a UDP ASSOCIATE, or
// refuse it. Each writes the reply to the client.
#include <cstdint>
#include <memory>

#include "platform/tcp_conn.h"
#include "socks5/socks5.h"

namespace socks5 {

// VER 5, `rep`, RSV 0 and an all-zero bound address: ATYP 4 with sixteen zero bytes for an
// IPv6 request, else ATYP 1 with four; port 0.
platform::Task<std::error_code> WriteFailureReply(platform::Conn& conn, std::uint8_t requestAtyp,
                                                  std::uint8_t rep);

// Request::Connect: connects the request's destination through Dial and answers with the
// outgoing connection's local address, or with REP 4 when the connection fails. On success
// `out` holds the outgoing connection.
platform::Task<std::error_code> Connect(const Request& request, platform::Conn& conn,
                                        std::unique_ptr<platform::TcpConn>& out);

// Request::UDP: resolves the address the client says it will send from and answers with
// `serverAddr`, or with REP 4 when the address does not resolve. On success `out` holds the
// declared address.
platform::Task<std::error_code> UDP(const Request& request, platform::Conn& conn,
                                    const platform::udp::endpoint& serverAddr,
                                    platform::udp::endpoint& out);

}  // namespace socks5
