/*
 * Accepts cipher streams and packets with a single stored key. For a stream, the IV is read from
 * the raw connection, the wrapper is built from it, and the address block is then read through the
 * wrapper. The same wrapper moves into the stream object, so relayed data continues from the
 * cipher position where the address block ended.
 */
#include "vexil/cipher/cipher_server_protocol.h"

#include <array>

#include "vexil/cipher/cipher_codec.h"
#include "vexil/cipher/cipher_relay.h"
#include "vexil/seams/destination.h"

namespace vexil {
namespace {

class CipherServerStream final : public ServerStream {
 public:
  // The source is built from *conn_, which relies on conn_ being declared, and so initialized,
  // before it.
  CipherServerStream(std::unique_ptr<CipherConn> c, bool sendsHead)
      : conn_(std::move(c)), from_client_(*conn_, kCipherRelayRead) {
    if (sendsHead) {
      to_client_ = std::make_unique<HeadSink>(*conn_);
    } else {
      to_client_ = std::make_unique<platform::ConnSink>(*conn_);
    }
  }
  platform::RelaySource& FromClient() override { return from_client_; }
  platform::RelaySink& ToClient() override { return *to_client_; }

 private:
  std::unique_ptr<CipherConn> conn_;
  platform::ConnSource from_client_;
  std::unique_ptr<platform::RelaySink> to_client_;
};

}  // namespace

platform::Task<std::error_code> CipherServerProtocol::Accept(
    platform::Conn& c, std::string& destination, std::unique_ptr<ServerStream>& out) const {
  std::array<std::uint8_t, kCipherIVSize> iv;
  // Read from c itself: the IV arrives in clear, and the wrapper cannot exist without it.
  if (auto r = co_await c.ReadFull(asio::buffer(iv)); r.ec) co_return r.ec;
  std::unique_ptr<CipherConn> cc;
  if (auto ec = CipherConn::NewCipherConn(c, key_, iv, cc)) co_return ec;
  std::vector<std::uint8_t> block;
  if (auto ec = co_await ReadAddressBlock(*cc, block)) co_return ec;
  // Success is returned with out left unset, so a caller has to test out as well as the error.
  if (block.empty()) co_return std::error_code{};  // a name of length 0: close quietly
  if (auto ec = DestinationOf(block, destination)) co_return ec;
  // The wrapper only refers to c, so c must outlive this stream.
  out = std::make_unique<CipherServerStream>(std::move(cc), sends_head_);
  co_return std::error_code{};
}

platform::Task<std::error_code> CipherServerProtocol::OpenPacket(std::span<std::uint8_t> packet,
                                                                 OpenedPacket& out) const {
  co_return DecryptCipherPacket(key_, packet, out);
}

std::error_code CipherServerProtocol::SealPacket(std::span<const std::uint8_t> plaintext,
                                                 std::vector<std::uint8_t>& packet) const {
  return EncryptCipherPacket(key_, plaintext, packet);
}

}  // namespace vexil
