#pragma once
// The engine's way to the local SOCKS5 proxy that carries every flow.
#include <functional>
#include <memory>
#include <string_view>

#include "tunstack/minisocks/socks_conn.h"

namespace tunstack {

// Connects with a 1-second connect time-out and negotiates no authentication.
platform::Task<std::error_code> dialLocalSocks(std::string_view address,
                                               std::unique_ptr<minisocks::SocksConn>& out);

// Replaces the dial for tests and fuzzing, which give the engine a proxy connection of their
// own (an in-memory one); an empty function restores the dial.
using LocalSocksDial = std::function<platform::Task<std::error_code>(
    std::string_view address, std::unique_ptr<minisocks::SocksConn>& out)>;
void SetLocalSocksDialForTesting(LocalSocksDial dial);

}  // namespace tunstack
