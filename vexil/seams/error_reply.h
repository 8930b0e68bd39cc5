#pragma once
// The refusal that the SOCKS5 fronts of the modes send when they cannot serve a request.
#include <system_error>

#include "platform/conn.h"
#include "socks5/socks5.h"

namespace vexil {

// Writes VER 5, REP 5, RSV 0 and an all-zero bound address of the request's family; returns
// the write error if the write failed, else `err`.
platform::Task<std::error_code> ErrorReply(const socks5::Request& request, platform::Conn& conn,
                                           std::error_code err);

}  // namespace vexil
