/*
 * Plays the client of the encrypted stream and packet protocols, using the project's own cipher
 * code. SendHello has to come before Send, since it creates the cipher states for both directions
 * from the IV it sends. From then on each state advances with its own direction's bytes; until
 * then Receive returns bytes as they came.
 */
#include "tests/e2e/support/cipher_peer.h"

#include <sys/socket.h>

#include "cryptutil/random.h"
#include "socks5/address.h"
#include "tests/e2e/support/process.h"
#include "vexil/cipher/cipher_codec.h"
#include "vexil/cipher/cipher_keys.h"

namespace e2e {

vexil::Key StreamKey(const std::string& password) {
  vexil::Key key{};
  vexil::MakeStreamKey(password, key);
  return key;
}

vexil::Key SSKey(const std::string& password) {
  vexil::Key key{};
  vexil::MakeSSKey(password, key);
  return key;
}

CipherStream::CipherStream(std::uint16_t port, const vexil::Key& key, int timeout_ms)
    : socket_(port, timeout_ms), key_(key) {}

bool CipherStream::SendHello(const Bytes& plaintext) {
  Bytes iv(vexil::kCipherIVSize);
  cryptutil::RandomBytes(iv);
  // Two states from one key and IV, the first to encrypt and the second to decrypt. A single one
  // would mix up the positions of the two directions.
  if (vexil::CFBStream::Make(key_, iv, true, out_) || vexil::CFBStream::Make(key_, iv, false, in_))
    return false;
  Bytes wire = iv;
  wire.resize(iv.size() + plaintext.size());
  out_->Apply(plaintext.data(), wire.data() + iv.size(), plaintext.size());
  return SendRaw(wire);
}

bool CipherStream::Send(const Bytes& plaintext) {
  Bytes wire(plaintext.size());
  out_->Apply(plaintext.data(), wire.data(), wire.size());
  return SendRaw(wire);
}

void CipherStream::CloseWrite() { ::shutdown(socket_.fd(), SHUT_WR); }

Bytes CipherStream::Receive(std::size_t n) {
  Bytes out = socket_.Receive(n);
  // Decrypts in place whatever arrived, even if short, so the next call continues at the right
  // byte.
  if (in_) in_->Apply(out.data(), out.data(), out.size());
  return out;
}

Bytes CipherPacket(const vexil::Key& key, const Bytes& plaintext) {
  Bytes packet;
  vexil::EncryptCipherPacket(key, plaintext, packet);
  return packet;
}

std::optional<OpenedCipherPacket> OpenCipherPacket(const vexil::Key& key, Bytes packet) {
  vexil::OpenedPacket p;
  if (vexil::DecryptCipherPacket(key, packet, p)) return std::nullopt;
  return OpenedCipherPacket{socks5::ToAddress(p.atyp, p.addr, p.port),
                            {p.data.begin(), p.data.end()}};
}

}  // namespace e2e
