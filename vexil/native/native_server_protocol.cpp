/*
 * Speaks the server side of the native format for streams and packets. Accept reads the client's
 * salt, keys the reader, takes time stamp, token and destination from frame 1, and only then
 * prepares the reply direction with a salt and key of its own. OpenPacket and SealPacket handle
 * single datagrams through Decrypt and Encrypt. Expired time stamps come back as errors at once,
 * and WaitBeforeReporting tells the caller how long to hold them.
 */
#include "vexil/native/native_server_protocol.h"

#include <optional>

#include "platform/error_context.h"
#include "vexil/errors.h"
#include "vexil/native/encrypt.h"
#include "vexil/native/frame_relay.h"
#include "vexil/seams/destination.h"

namespace vexil {
namespace {

// Both directions of an accepted native stream.
class NativeServerStream final : public ServerStream {
 public:
  explicit NativeServerStream(platform::Conn& c) : conn_(c), from_client_(c) {}

  platform::RelaySource& FromClient() override { return from_client_; }
  // Empty until Reply has run; Accept calls it before handing the stream out.
  platform::RelaySink& ToClient() override { return *to_client_; }
  FrameReader& reader() { return from_client_.reader(); }
  // The server's own direction: its salt goes out before the first frame.
  void Reply(const Key& key, const Salt& salt) { to_client_.emplace(conn_, key, salt, true); }

 private:
  platform::Conn& conn_;
  FrameSource from_client_;
  std::optional<FrameSink> to_client_;
};

// Strips and checks the token in front of the address block.
std::error_code CheckToken(const plugin::TokenChecker& checker, std::span<std::uint8_t>& payload) {
  if (payload.size() < 2) return Errc::kContentTooShort;
  std::size_t len = (std::size_t(payload[0]) << 8) | payload[1];
  // A token length of 5 needs 7 bytes in all. `payload` moves past them only once the checker has
  // agreed.
  if (payload.size() < 2 + len) return Errc::kContentTooShort;
  if (auto ec = checker.Check(payload.subspan(2, len))) return ec;
  payload = payload.subspan(2 + len);
  return {};
}

}  // namespace

platform::Task<std::error_code> NativeServerProtocol::Accept(
    platform::Conn& c, std::string& destination, std::unique_ptr<ServerStream>& out) const {
  // Built without a password, as Accept reads the salt and keys the reader itself.
  auto stream = std::make_unique<NativeServerStream>(c);
  FrameReader& reader = stream->reader();
  Salt salt;
  if (auto ec = co_await reader.ReadSalt(salt)) co_return ec;
  Key key;
  if (auto ec = GetKey(password_, salt, key)) co_return ec;
  reader.Start(key, salt);

  std::span<std::uint8_t> payload;
  if (auto ec = co_await reader.ReadFrom(payload, /*hasTime=*/true)) co_return ec;
  if (checker_) {
    if (auto ec = CheckToken(*checker_, payload)) co_return ec;
  }
  if (auto ec = DestinationOf(payload, destination)) co_return ec;

  Key reply_key;
  Salt reply_salt;
  if (auto ec = PrepareKey(password_, reply_key, reply_salt)) co_return ec;
  stream->Reply(reply_key, reply_salt);
  // Handed over last, so an earlier error leaves `out` untouched and destroys the stream.
  out = std::move(stream);
  co_return std::error_code{};
}

platform::Task<std::error_code> NativeServerProtocol::OpenPacket(std::span<std::uint8_t> packet,
                                                                 OpenedPacket& out) const {
  DecryptedPacket p;
  if (auto ec = Decrypt(password_, packet, checker_.get(), p)) co_return ec;
  // Decrypt reports expiry as a flag without an error; turned into one here, it can be given to
  // WaitBeforeReporting just like an expired stream.
  if (p.expired) co_return Errc::kExpiredRequest;  // the server waits
  out = OpenedPacket{.atyp = p.atyp, .addr = p.addr, .port = p.port, .data = p.data};
  co_return std::error_code{};
}

std::error_code NativeServerProtocol::SealPacket(std::span<const std::uint8_t> plaintext,
                                                 std::vector<std::uint8_t>& packet) const {
  return Encrypt(password_, plaintext, packet);
}

std::chrono::seconds NativeServerProtocol::WaitBeforeReporting(std::error_code ec) const {
  return platform::Wraps(ec, Errc::kExpiredRequest) ? ExpiredWait() : std::chrono::seconds(0);
}

}  // namespace vexil
