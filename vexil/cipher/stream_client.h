#pragma once
// The stream variant's client: the SOCKS5 or HTTP front over AES-256-CFB streams and packets,
// keyed by the MD5 text of the password.
#include "vexil/cipher/cipher_modes.h"

namespace vexil {

class StreamClient final : public CipherClient {
 public:
  StreamClient() : CipherClient(/*dropsHead=*/false) {}
  // Builds the SOCKS5 front on listen, announcing ip for UDP, and derives the key; opens nothing.
  static platform::Task<std::error_code> NewStreamClient(std::string listen, std::string ip,
                                                         std::string server, std::string password,
                                                         int tcpTimeout, int tcpDeadline,
                                                         int udpDeadline, int udpSessionTime,
                                                         std::shared_ptr<StreamClient>& out) {
    return NewCipherClient(&MakeStreamKey, std::move(listen), std::move(ip), std::move(server),
                           std::move(password), tcpTimeout, tcpDeadline, udpDeadline,
                           udpSessionTime, out);
  }
};

// The run functions: the SOCKS5 front, or the HTTP front.
inline constexpr auto* RunStreamClient =
    &RunProxyClient<StreamClient, &StreamClient::NewStreamClient, false>;
inline constexpr auto* RunStreamClientAsHTTP =
    &RunProxyClient<StreamClient, &StreamClient::NewStreamClient, true>;

}  // namespace vexil
