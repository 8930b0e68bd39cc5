#pragma once
// The Shadowsocks client, method aes-256-cfb: the stream variant's client with the Shadowsocks
// key; it drops the first 16 bytes of every reply stream (a Shadowsocks server's IV, or an
// SSServer's head).
#include "vexil/cipher/cipher_modes.h"

namespace vexil {

class SSClient final : public CipherClient {
 public:
  SSClient() : CipherClient(/*dropsHead=*/true) {}
  // Builds the SOCKS5 front on listen, announcing ip for UDP, and derives the key; opens nothing.
  static platform::Task<std::error_code> NewSSClient(std::string listen, std::string ip,
                                                     std::string server, std::string password,
                                                     int tcpTimeout, int tcpDeadline,
                                                     int udpDeadline, int udpSessionTime,
                                                     std::shared_ptr<SSClient>& out) {
    return NewCipherClient(&MakeSSKey, std::move(listen), std::move(ip), std::move(server),
                           std::move(password), tcpTimeout, tcpDeadline, udpDeadline,
                           udpSessionTime, out);
  }
};

// The run functions: the SOCKS5 front, or the HTTP front.
inline constexpr auto* RunSSClient = &RunProxyClient<SSClient, &SSClient::NewSSClient, false>;
inline constexpr auto* RunSSClientAsHTTP = &RunProxyClient<SSClient, &SSClient::NewSSClient, true>;

}  // namespace vexil
