#pragma once
// A stream through the server that could not be opened, said so that the user sees which hop
// failed: "no stream to example.com:80 through 127.0.0.1:9999: dial tcp 127.0.0.1:9999:
// Connection refused". The error still compares as the original does (the SOCKS5 front maps it
// to a reply code).
#include <string_view>
#include <system_error>

#include "vexil/seams/upstream.h"

namespace vexil {

std::error_code OpenFailure(std::error_code ec, std::string_view destination,
                            const Upstream& upstream);

}  // namespace vexil
