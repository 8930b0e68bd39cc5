/*
 * Opens a client stream to the native server and relays an application connection over it. Open
 * dials, prepares the key and salt and sends frame 1; Relay then runs Forward and Reply side by
 * side. Forward seals application bytes with the stream's own writer, while CopyReplies first
 * reads the server's salt and derives a second key for the other direction. The end of Forward
 * closes both connections, which also ends Reply.
 */
#include "vexil/native_stream.h"

#include "platform/growing_buffer.h"
#include "platform/log.h"
#include "vexil/errors.h"
#include "vexil/util.h"

namespace vexil {
namespace {
// Reads start at this size and grow while they come back full; sealed as frames of at most
// 2048 bytes.
constexpr std::size_t kFirstRead = 4 * 1024;
constexpr std::size_t kLargestRead = 32 * 1024;
}  // namespace

// The token is fetched and checked before the block is touched, so an error leaves it as it was. A
// 5-byte token adds 7 bytes: 00 05, then the token.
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

// The settings are kept by reference, so they must outlive the stream.
NativeStream::NativeStream(const StreamSettings& settings,
                           std::unique_ptr<platform::TcpConn> server, const Key& key,
                           const Salt& salt)
    : settings_(settings), server_(std::move(server)), writer_(key, salt) {}

platform::Task<std::error_code> NativeStream::Open(const StreamSettings& settings,
                                                   std::vector<std::uint8_t> block,
                                                   std::unique_ptr<NativeStream>& out) {
  std::unique_ptr<platform::TcpConn> server;
  if (auto ec = co_await Dial->DialTCP(settings.RemoteAddr, server)) co_return ec;
  if (auto ec = ApplyTCPSettings(*server, settings.TCPTimeout, settings.TCPDeadline)) {
    co_return ec;
  }
  Key key;
  Salt salt;
  if (auto ec = PrepareKey(settings.Password, key, salt)) co_return ec;
  if (auto ec = PrependToken(settings.TokenGetter.get(), block)) co_return ec;
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<NativeStream> stream(new NativeStream(settings, std::move(server), key, salt));
  // The salt and frame 1 leave in one write.
  auto r = co_await stream->writer_.WriteTo(*stream->server_, block, /*needTime=*/true, salt);
  if (r.ec) co_return r.ec;
  out = std::move(stream);
  co_return std::error_code{};
}

// Waits for both directions. When replies end first, the application may still send until Forward
// fails or reads the end.
platform::Task<void> NativeStream::Relay(platform::Conn& app) {
  using namespace asio::experimental::awaitable_operators;
  co_await (Forward(app) && Reply(app));
}

platform::Task<void> NativeStream::Forward(platform::Conn& app) {
  platform::GrowingBuffer buffer(kFirstRead, kLargestRead);
  for (;;) {
    if (settings_.TCPDeadline != 0 && app.SetDeadlineIn(settings_.TCPDeadline)) break;
    auto [ec, n] = co_await app.ReadSome(buffer.Space());
    buffer.Got(n);
    // Bytes that arrive together with an error are still sent before the loop ends.
    if (n > 0 && (co_await Send({buffer.data(), n})).ec) break;
    if (ec) break;
  }
  // Closing the server connection too makes a read pending in CopyReplies fail, so Relay can
  // return.
  app.Close();
  server_->Close();
}

platform::Task<void> NativeStream::Reply(platform::Conn& app) {
  co_await CopyReplies(app);
  // Nothing more will come from the server: let the application see the end of the stream.
  app.CloseWrite();
}

platform::Task<void> NativeStream::CopyReplies(platform::Conn& app) {
  // The largest read leaves room for the overhead of 16 full frames: 32 * 1024 / 2048 = 16.
  FrameReader reader(*server_, kFirstRead, kLargestRead + 16 * kFrameOverhead);
  Salt salt;
  if (co_await reader.ReadSalt(salt)) co_return;
  Key key;
  if (auto ec = GetKey(settings_.Password, salt, key)) {
    platform::Log(ec);
    co_return;
  }
  reader.Start(key, salt);
  std::vector<asio::const_buffer> data;
  for (;;) {
    // Moved forward before each read, so the limit is on silence and not on the stream's whole
    // life; 0 sets no deadline here.
    if (settings_.TCPDeadline != 0 && server_->SetDeadlineIn(settings_.TCPDeadline)) break;
    if (co_await reader.ReadFrames(data)) break;
    if ((co_await app.Write(std::span<const asio::const_buffer>(data))).ec) break;
  }
}

}  // namespace vexil
