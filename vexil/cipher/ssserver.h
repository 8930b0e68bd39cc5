#pragma once
// The Shadowsocks server, method aes-256-cfb: the stream variant's server with the Shadowsocks
// key and 16 random bytes at the head of every reply stream, which a Shadowsocks client takes
// as the IV of the rest.
#include "vexil/cipher/cipher_modes.h"

namespace vexil {

class SSServer final : public CipherServer {
 public:
  SSServer() : CipherServer(/*sendsHead=*/true) {}
  // Resolves addr for TCP and UDP and derives the key; opens nothing.
  static platform::Task<std::error_code> NewSSServer(std::string addr, std::string password,
                                                     int tcpTimeout, int tcpDeadline,
                                                     int udpDeadline,
                                                     std::shared_ptr<SSServer>& out) {
    return NewCipherServer(&MakeSSKey, std::move(addr), std::move(password), tcpTimeout,
                           tcpDeadline, udpDeadline, out);
  }
};

inline constexpr auto* RunSSServer = &RunProxyServer<SSServer, &SSServer::NewSSServer>;

}  // namespace vexil
