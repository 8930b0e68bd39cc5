/*
 * Speaks the client side of the native protocol for streams and datagrams. Open dials the server,
 * prepares a key and salt from the password, puts the token in front of the address block and
 * sends the result as the first write. The stream it hands back then serves the relay through a
 * source and a sink on one connection, each direction keyed by its own salt. Datagrams keep no
 * state between calls: each is sealed or opened with the password from the settings.
 */
#include "vexil/native/native_upstream.h"

#include "platform/runtime.h"
#include "platform/tcp_conn.h"
#include "vexil/errors.h"
#include "vexil/native/frame_relay.h"
#include "vexil/util.h"

namespace vexil {
namespace {

class NativeStream final : public UpstreamStream {
 public:
  // The sink must not send the salt, because Hello sends it with frame 1. The source takes the
  // password instead of the key, since its key depends on a salt the server has yet to send.
  NativeStream(std::unique_ptr<platform::TcpConn> server, const Key& key, const Salt& salt,
               std::string password)
      : server_(std::move(server)), from_server_(*server_, std::move(password)),
        to_server_(*server_, key, salt, /*sendSalt=*/false) {}

  platform::Conn& conn() override { return *server_; }
  platform::Task<std::error_code> SendFirst(std::span<const std::uint8_t> data) override {
    co_return (co_await to_server_.writer().WriteTo(*server_, data, /*needTime=*/false)).ec;
  }
  platform::RelaySource& FromServer() override { return from_server_; }
  platform::RelaySink& ToServer() override { return to_server_; }

  // Salt and frame 1 in one write.
  platform::Task<std::error_code> Hello(std::span<const std::uint8_t> block, const Salt& salt) {
    co_return (co_await to_server_.writer().WriteTo(*server_, block, /*needTime=*/true, salt)).ec;
  }

 private:
  // Declared first: the source and sink are built from *server_ and must be destroyed before it.
  std::unique_ptr<platform::TcpConn> server_;
  FrameSource from_server_;  // reads the server's salt first
  FrameSink to_server_;
};

}  // namespace

// The block changes only on success. A 300-byte token puts 01 2C and the token in front, so the
// block grows by 302 bytes.
std::error_code PrependToken(plugin::TokenGetter* getter, std::vector<std::uint8_t>& block) {
  if (!getter) return {};
  std::vector<std::uint8_t> token;
  if (auto ec = getter->Get(token)) return ec;
  if (token.empty()) return Errc::kMissToken;
  std::vector<std::uint8_t> prefix{static_cast<std::uint8_t>(token.size() >> 8),
                                   static_cast<std::uint8_t>(token.size())};
  prefix.insert(prefix.end(), token.begin(), token.end());
  block.insert(block.begin(), prefix.begin(), prefix.end());
  return {};
}

platform::Task<std::error_code> NativeUpstream::Open(std::span<const std::uint8_t> block,
                                                     std::unique_ptr<UpstreamStream>& out) const {
  std::unique_ptr<platform::TcpConn> server;
  if (auto ec = co_await DialWithSettings(settings_.RemoteAddr, settings_.TCPTimeout,
                                          settings_.TCPDeadline, server)) {
    co_return ec;
  }
  Key key;
  Salt salt;
  if (auto ec = PrepareKey(settings_.Password, key, salt)) co_return ec;
  // A copy, because the token may go in front and the caller's span cannot grow.
  std::vector<std::uint8_t> hello(block.begin(), block.end());
  if (auto ec = PrependToken(settings_.TokenGetter.get(), hello)) co_return ec;
  auto stream = std::make_unique<NativeStream>(std::move(server), key, salt, settings_.Password);
  if (auto ec = co_await stream->Hello(hello, salt)) co_return ec;
  // Set only once the hello has been sent, so a caller never receives a half-opened stream.
  out = std::move(stream);
  co_return std::error_code{};
}

std::error_code NativeUpstream::SealPacket(std::span<const std::uint8_t> plaintext,
                                           std::vector<std::uint8_t>& packet) const {
  if (!settings_.TokenGetter) return Encrypt(settings_.Password, plaintext, packet);
  std::vector<std::uint8_t> tokened(plaintext.begin(), plaintext.end());
  if (auto ec = PrependToken(settings_.TokenGetter.get(), tokened)) return ec;
  return Encrypt(settings_.Password, tokened, packet);
}

platform::Task<std::error_code> NativeUpstream::OpenPacket(std::span<std::uint8_t> packet,
                                                           OpenedPacket& out) const {
  DecryptedPacket opened;
  if (auto ec = Decrypt(settings_.Password, packet, nullptr, opened)) co_return ec;
  // Decrypt reports an old stamp by a flag, not an error, so the wait and the refusal happen here
  // and out stays untouched.
  if (opened.expired) {
    co_await platform::Sleep(ExpiredWait());
    co_return Errc::kExpiredRequest;
  }
  out = OpenedPacket{.atyp = opened.atyp, .addr = opened.addr, .port = opened.port,
                     .data = opened.data};
  co_return std::error_code{};
}

}  // namespace vexil
