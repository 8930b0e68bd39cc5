/*
 * Turns the channel's error codes into a bool or an optional, and gives two ways to queue a batch.
 * SendAll waits for room packet by packet; SendWithoutWaiting fills the room there is and leaves
 * the remainder to a detached coroutine.
 */
#include "tunstack/tun_writer.h"

namespace tunstack {

platform::Task<bool> TunWriter::Send(OutPacket packet) {
  auto [ec] = co_await channel_.async_send(std::error_code{}, std::move(packet), platform::use_tuple);
  co_return !ec;
}

asio::any_io_executor TunWriter::get_executor() { return channel_.get_executor(); }

bool TunWriter::TrySend(OutPacket& packet) {
  // A refused packet has to stay intact in `packet`, because SendWithoutWaiting sends it again
  // through SendRest.
  return channel_.try_send(std::error_code{}, std::move(packet));
}

platform::Task<std::optional<OutPacket>> TunWriter::Receive() {
  auto [ec, packet] = co_await channel_.async_receive(platform::use_tuple);
  if (ec) co_return std::nullopt;
  co_return std::move(packet);
}

platform::Task<bool> SendAll(TunWriter& writer, std::vector<OutPacket> packets) {
  for (auto& p : packets) {
    auto send = writer.Send(std::move(p));  // built before it is awaited (the g++ 12 rule)
    if (!co_await std::move(send)) co_return false;
  }
  co_return true;
}

namespace {

platform::Task<void> SendRest(std::shared_ptr<TunWriter> writer, std::vector<OutPacket> packets) {
  auto send = SendAll(*writer, std::move(packets));  // (the g++ 12 rule)
  co_await std::move(send);
}

}  // namespace

void SendWithoutWaiting(const std::shared_ptr<TunWriter>& writer, std::vector<OutPacket> packets) {
  std::size_t sent = 0;
  while (sent < packets.size() && writer->TrySend(packets[sent])) ++sent;
  if (sent == packets.size()) return;
  // With 5 packets and room for 3, the first three are erased here and the last two go to
  // SendRest, which holds the writer itself because the caller may be gone by then.
  packets.erase(packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(sent));
  asio::co_spawn(writer->get_executor(), SendRest(writer, std::move(packets)), asio::detached);
}

}  // namespace tunstack
