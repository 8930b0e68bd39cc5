#pragma once
// A client of the stream and Shadowsocks protocols written for the tests: the raw bytes of a
// stream (an IV in clear, then AES-256-CFB under it, both directions) and of a UDP packet, over
// blocking sockets, so tests can send the servers exactly what they want.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/support/socks5_peer.h"
#include "vexil/cipher/cipher_conn.h"

namespace e2e {

vexil::Key StreamKey(const std::string& password);
vexil::Key SSKey(const std::string& password);

class CipherStream {
 public:
  // Connects to 127.0.0.1:port; receives time out after `timeout_ms`.
  CipherStream(std::uint16_t port, const vexil::Key& key, int timeout_ms = 5000);

  // A random IV in clear and `plaintext` encrypted under it, in one send.
  bool SendHello(const Bytes& plaintext);
  // More of the stream, encrypted.
  bool Send(const Bytes& plaintext);
  bool SendRaw(const Bytes& bytes) { return socket_.Send(bytes); }
  // Ends the sending direction; the server reads end of stream.
  void CloseWrite();
  // Up to n bytes of the reply, decrypted under the same key and IV from the start; fewer when
  // the server closes or the time-out passes.
  Bytes Receive(std::size_t n);
  // True when the server closes (or resets) before sending anything more.
  bool Closed() { return socket_.Closed(); }

 private:
  Socks5Peer socket_;  // used for its raw bytes only
  vexil::Key key_;
  std::unique_ptr<vexil::CFBStream> out_, in_;
};

// A packet: a fresh IV and `plaintext` (address block and data) encrypted under it.
Bytes CipherPacket(const vexil::Key& key, const Bytes& plaintext);
struct OpenedCipherPacket {
  std::string address;  // the address block as text
  Bytes data;
};
std::optional<OpenedCipherPacket> OpenCipherPacket(const vexil::Key& key, Bytes packet);

}  // namespace e2e
