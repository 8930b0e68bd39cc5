#pragma once
// The server and client modes of the cipher variants (stream and Shadowsocks): the generic
// server and client over the cipher protocol, with the key derived from the password once, at
// construction. A variant is its key function and whether the server's reply has a head.
#include <memory>
#include <string>

#include "vexil/cipher/cipher_keys.h"
#include "vexil/cipher/cipher_upstream.h"
#include "vexil/seams/proxy_client.h"
#include "vexil/seams/proxy_server.h"

namespace vexil {

class CipherServer : public ProxyServer {
 public:
  Key Password{};  // the key, not the password text

 protected:
  explicit CipherServer(bool sendsHead) : sends_head_(sendsHead) {}
  std::shared_ptr<const ServerProtocol> MakeProtocol() const override;

  // Resolves addr for TCP and UDP and derives the key; opens nothing.
  template <typename Mode>
  static platform::Task<std::error_code> NewCipherServer(KeyFunction key, std::string addr,
                                                         std::string password, int tcpTimeout,
                                                         int tcpDeadline, int udpDeadline,
                                                         std::shared_ptr<Mode>& out) {
    auto s = std::make_shared<Mode>();
    if (auto ec = co_await s->Init(addr, tcpTimeout, tcpDeadline, udpDeadline)) co_return ec;
    if (auto ec = key(password, s->Password)) co_return ec;
    out = std::move(s);
    co_return std::error_code{};
  }

 private:
  bool sends_head_;
};

class CipherClient : public ProxyClient {
 public:
  std::string RemoteAddr;  // the server, host:port
  Key Password{};          // the key, not the password text
  int TCPTimeout = 0;
  int TCPDeadline = 0;

 protected:
  explicit CipherClient(bool dropsHead) : drops_head_(dropsHead) {}
  std::shared_ptr<const Upstream> MakeUpstream() const override;

  // Builds the SOCKS5 front on listen, announcing ip for UDP, and derives the key; opens
  // nothing.
  template <typename Mode>
  static platform::Task<std::error_code> NewCipherClient(KeyFunction key, std::string listen,
                                                         std::string ip, std::string server,
                                                         std::string password, int tcpTimeout,
                                                         int tcpDeadline, int udpDeadline,
                                                         int udpSessionTime,
                                                         std::shared_ptr<Mode>& out) {
    auto c = std::make_shared<Mode>();
    if (auto ec = co_await c->Init(std::move(listen), std::move(ip), tcpTimeout, tcpDeadline,
                                   udpDeadline, udpSessionTime)) {
      co_return ec;
    }
    if (auto ec = key(password, c->Password)) co_return ec;
    c->RemoteAddr = std::move(server);
    c->TCPTimeout = tcpTimeout;
    c->TCPDeadline = tcpDeadline;
    out = std::move(c);
    co_return std::error_code{};
  }

 private:
  bool drops_head_;
};

}  // namespace vexil
