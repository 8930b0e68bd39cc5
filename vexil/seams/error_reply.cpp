/*
 * Turns a failure into a refusal on the wire: the reply code is the same whatever `err` holds, so
 * the cause itself reaches only the caller.
 */
#include "vexil/seams/error_reply.h"

#include "socks5/server_side.h"

namespace vexil {

platform::Task<std::error_code> ErrorReply(const socks5::Request& request, platform::Conn& conn,
                                           std::error_code err) {
  if (auto ec = co_await socks5::WriteFailureReply(conn, request.Atyp,
                                                   socks5::RepConnectionRefused)) {
    co_return ec;
  }
  co_return err;
}

}  // namespace vexil
