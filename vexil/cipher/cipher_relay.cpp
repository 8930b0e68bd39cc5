#include "vexil/cipher/cipher_relay.h"

#include <array>

#include "cryptutil/random.h"
#include "platform/log.h"

namespace vexil {
namespace {

constexpr std::size_t kHeadSize = 16;

// A head that could not be sent or received is worth a line, unless the relay itself closed
// the connection under it.
std::error_code Logged(std::error_code ec) {
  if (ec && ec != asio::error::operation_aborted) platform::Log(ec);
  return ec;
}

}  // namespace

platform::Task<std::error_code> HeadSink::Begin() {
  std::array<std::uint8_t, kHeadSize> head;
  if (auto ec = cryptutil::RandomBytes(head)) co_return Logged(ec);
  co_return Logged((co_await conn_.Write(asio::buffer(head))).ec);
}

platform::Task<std::error_code> HeadDroppingSource::Read(std::vector<asio::const_buffer>& data) {
  if (!dropped_) {
    std::array<std::uint8_t, kHeadSize> head;
    if (auto r = co_await conn_.ReadFull(asio::buffer(head)); r.ec) co_return Logged(r.ec);
    dropped_ = true;
  }
  co_return co_await data_.Read(data);
}

}  // namespace vexil
