#pragma once
// The stream variant's server: plain AES-256-CFB streams and packets in, keyed by the MD5 text
// of the password; its replies run on the client's own IV, with nothing in front.
#include "vexil/cipher/cipher_modes.h"

namespace vexil {

class StreamServer final : public CipherServer {
 public:
  StreamServer() : CipherServer(/*sendsHead=*/false) {}
  // Resolves addr for TCP and UDP and derives the key; opens nothing.
  static platform::Task<std::error_code> NewStreamServer(std::string addr, std::string password,
                                                         int tcpTimeout, int tcpDeadline,
                                                         int udpDeadline,
                                                         std::shared_ptr<StreamServer>& out) {
    return NewCipherServer(&MakeStreamKey, std::move(addr), std::move(password), tcpTimeout,
                           tcpDeadline, udpDeadline, out);
  }
};

inline constexpr auto* RunStreamServer =
    &RunProxyServer<StreamServer, &StreamServer::NewStreamServer>;

}  // namespace vexil
