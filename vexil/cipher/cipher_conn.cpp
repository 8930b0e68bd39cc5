/*
 * Runs a connection's bytes through two independent CFB streams, one per direction. Each stream
 * keeps its position between calls, so bytes must pass through it exactly once and in wire order.
 * Reads are decrypted where they land, while both kinds of write meet in one routine that builds
 * the outgoing bytes in a separate buffer and leaves the caller's data unchanged.
 */
#include "vexil/cipher/cipher_conn.h"

#include <algorithm>
#include <array>

#include "cryptutil/wipe.h"
#include "platform/buffer_pool.h"
#include "vexil/errors.h"

namespace vexil {

std::error_code CFBStream::Make(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                bool encrypt, std::unique_ptr<CFBStream>& out) {
  if (iv.size() != kCipherIVSize) return Errc::kInvalidIVLength;
  // Zero-filled first, so a 16-byte key leaves bytes 16 to 31 zero and a 40-byte key loses its
  // last 8.
  std::array<std::uint8_t, 32> full{};
  std::copy_n(key.begin(), std::min(key.size(), full.size()), full.begin());
  auto stream = std::make_unique<CFBStream>();
  std::error_code ec = stream->cfb_.Start(full, iv, encrypt);
  // Comes before the error check so that the key copy is cleared whether or not the start
  // succeeded.
  cryptutil::Wipe(full.data(), full.size());
  if (ec) return ec;
  out = std::move(stream);
  return {};
}

std::error_code CipherConn::NewCipherConn(platform::Conn& c, std::span<const std::uint8_t> key,
                                          std::span<const std::uint8_t> iv,
                                          std::unique_ptr<CipherConn>& out) {
  std::unique_ptr<CFBStream> reader, writer;
  if (auto ec = CFBStream::Make(key, iv, false, reader)) return ec;
  if (auto ec = CFBStream::Make(key, iv, true, writer)) return ec;
  // The constructor is private, which std::make_unique could not call.
  out.reset(new CipherConn(c, std::move(reader), std::move(writer)));
  return {};
}

platform::Task<platform::IoResult> CipherConn::ReadSome(asio::mutable_buffer buffer) {
  platform::IoResult r = co_await c_.ReadSome(buffer);
  auto* bytes = static_cast<std::uint8_t*>(buffer.data());
  // Advances by the bytes received, even beside an error; skipping any would put the reader out of
  // step with the peer.
  reader_->Apply(bytes, bytes, r.n);
  co_return r;
}

platform::Task<platform::IoResult> CipherConn::SealAndWrite(
    std::span<const std::uint8_t> clear, std::span<const asio::const_buffer> buffers) {
  std::size_t total = clear.size() + asio::buffer_size(buffers);
  // Sealed into a borrowed buffer, given back once written: an idle connection keeps none. A
  // write too large for one (early data behind a stream's first block) has a buffer of its own.
  platform::PooledBuffer pooled;
  std::unique_ptr<std::uint8_t[]> large;
  std::uint8_t* sealed = nullptr;
  if (total <= platform::PooledBuffer::size()) {
    pooled = platform::PooledBuffer::Borrow();
    sealed = pooled.data();
  } else {
    large = std::make_unique_for_overwrite<std::uint8_t[]>(total);
    sealed = large.get();
  }
  // The clear bytes bypass the writer, so the first byte of the buffers is still the next one in
  // its stream.
  std::uint8_t* out = std::copy(clear.begin(), clear.end(), sealed);
  for (const auto& b : buffers) {
    writer_->Apply(static_cast<const std::uint8_t*>(b.data()), out, b.size());
    out += b.size();
  }
  // Awaited here so that the borrowed or large buffer lives in this coroutine until the write
  // ends.
  co_return co_await c_.Write(asio::buffer(sealed, total));
}

platform::Task<platform::IoResult> CipherConn::Write(std::span<const asio::const_buffer> buffers) {
  return SealAndWrite({}, buffers);
}

platform::Task<platform::IoResult> CipherConn::WriteAfter(std::span<const std::uint8_t> clear,
                                                          std::span<const std::uint8_t> data) {
  // The array must outlive the write, which is why this function awaits the task instead of
  // returning it.
  std::array<asio::const_buffer, 1> plain{asio::buffer(data.data(), data.size())};
  co_return co_await SealAndWrite(clear, plain);
}

}  // namespace vexil
