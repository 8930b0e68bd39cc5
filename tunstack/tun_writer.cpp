#include "tunstack/tun_writer.h"

namespace tunstack {

platform::Task<bool> TunWriter::Send(OutPacket packet) {
  auto [ec] = co_await channel_.async_send(std::error_code{}, std::move(packet), platform::use_tuple);
  co_return !ec;
}

bool TunWriter::TrySend(OutPacket& packet) {
  return channel_.try_send(std::error_code{}, std::move(packet));
}

platform::Task<std::optional<OutPacket>> TunWriter::Receive() {
  auto [ec, packet] = co_await channel_.async_receive(platform::use_tuple);
  if (ec) co_return std::nullopt;
  co_return std::move(packet);
}

}  // namespace tunstack
