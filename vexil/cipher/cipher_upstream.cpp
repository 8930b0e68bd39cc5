/*
 * Opens cipher streams to the configured server and seals or opens datagrams with the same key.
 * Opening dials, draws a random IV, wraps the connection and sends the IV with the address block,
 * in that order. The resulting stream owns both the TCP connection and its wrapper, and later
 * writes go on from the cipher position the address block left.
 */
#include "vexil/cipher/cipher_upstream.h"

#include <array>

#include "cryptutil/random.h"
#include "platform/tcp_conn.h"
#include "vexil/cipher/cipher_codec.h"
#include "vexil/cipher/cipher_relay.h"
#include "vexil/util.h"

namespace vexil {
namespace {

class CipherStream final : public UpstreamStream {
 public:
  CipherStream(std::unique_ptr<platform::TcpConn> server, std::unique_ptr<CipherConn> cc,
               bool dropsHead)
      : server_(std::move(server)), conn_(std::move(cc)), to_server_(*conn_) {
    // The choice is made once here, so the relay reads either source the same way.
    if (dropsHead) {
      from_server_ = std::make_unique<HeadDroppingSource>(*conn_);
    } else {
      from_server_ = std::make_unique<platform::ConnSource>(*conn_, kCipherRelayRead);
    }
  }

  // Gives the TCP connection under the cipher; bytes written straight to it would go out
  // unencrypted.
  platform::Conn& conn() override { return *server_; }
  platform::Task<std::error_code> SendFirst(std::span<const std::uint8_t> data) override {
    // Uses the same wrapper as the address block and to_server_, so it must finish before relaying
    // to the server starts.
    co_return (co_await conn_->Write(asio::buffer(data.data(), data.size()))).ec;
  }
  platform::RelaySource& FromServer() override { return *from_server_; }
  platform::RelaySink& ToServer() override { return to_server_; }

 private:
  // Declared first so it is destroyed last: the wrapper refers to this connection, and the source
  // and sink below refer to the wrapper.
  std::unique_ptr<platform::TcpConn> server_;
  std::unique_ptr<CipherConn> conn_;
  std::unique_ptr<platform::RelaySource> from_server_;
  platform::ConnSink to_server_;
};

}  // namespace

platform::Task<std::error_code> CipherUpstream::Open(std::span<const std::uint8_t> block,
                                                     std::unique_ptr<UpstreamStream>& out) const {
  std::unique_ptr<platform::TcpConn> server;
  if (auto ec = co_await DialWithSettings(settings_.RemoteAddr, settings_.TCPTimeout,
                                          settings_.TCPDeadline, server)) {
    co_return ec;
  }
  std::array<std::uint8_t, kCipherIVSize> iv;
  if (auto ec = cryptutil::RandomBytes(iv)) co_return ec;
  std::unique_ptr<CipherConn> cc;
  if (auto ec = CipherConn::NewCipherConn(*server, settings_.Password, iv, cc)) co_return ec;
  // The IV goes out as it is and the block is the first data encrypted under it, which lets the
  // server start deciphering from the first 16 bytes.
  if (auto r = co_await cc->WriteAfter(iv, block); r.ec) co_return r.ec;
  // Moving the pointers leaves the connection where it is in memory, so the wrapper's reference to
  // it stays valid.
  out = std::make_unique<CipherStream>(std::move(server), std::move(cc), settings_.DropsHead);
  co_return std::error_code{};
}

std::error_code CipherUpstream::SealPacket(std::span<const std::uint8_t> plaintext,
                                           std::vector<std::uint8_t>& packet) const {
  return EncryptCipherPacket(settings_.Password, plaintext, packet);
}

platform::Task<std::error_code> CipherUpstream::OpenPacket(std::span<std::uint8_t> packet,
                                                           OpenedPacket& out) const {
  // Decrypts inside packet and leaves out pointing into it, so packet must be kept while out is in
  // use.
  co_return DecryptCipherPacket(settings_.Password, packet, out);
}

}  // namespace vexil
