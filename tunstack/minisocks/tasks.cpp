/*
 * Two coroutines that turn socket and connection events into channel events, so that an owner can
 * wait on channels alone; closing the output channel is the last step of both.
 */
#include "tunstack/minisocks/tasks.h"

namespace minisocks {

using namespace asio::experimental::awaitable_operators;

namespace {
constexpr std::size_t kReceiveBuffer = 65536;
}  // namespace

platform::Task<void> UDPReader(std::shared_ptr<platform::UdpConn> socket,
                               std::shared_ptr<UDPPacketChannel> out, std::shared_ptr<SignalChannel> quit) {
  socket->SetDeadline(platform::Clock::time_point{});
  std::vector<std::uint8_t> buffer(kReceiveBuffer);
  for (;;) {
    platform::udp::endpoint sender;
    platform::IoResult r = co_await socket->ReceiveFrom(asio::buffer(buffer), sender);
    if (r.ec) break;
    // The packet needs its own copy because the next receive overwrites the buffer.
    UDPPacket packet{sender, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.n))};
    // named awaitables (the g++ 12 rule, platform/asio.h)
    auto send = out->async_send(std::error_code{}, std::move(packet), platform::use_tuple);
    auto quit_wait = quit->async_receive(platform::use_tuple);
    // Racing the send against quit lets the task end even while the queue is full; index 1 means
    // quit finished first.
    auto outcome = co_await (std::move(send) || std::move(quit_wait));
    if (outcome.index() == 1 || std::get<0>(std::get<0>(outcome))) break;
  }
  out->close();
}

platform::Task<void> ConnMonitor(std::shared_ptr<platform::Conn> conn, std::shared_ptr<SignalChannel> closed) {
  // A deadline left over from an earlier exchange would end the read below and be reported as a
  // closed connection.
  conn->SetDeadline(platform::Clock::time_point{});
  std::uint8_t byte;
  co_await conn->ReadSome(asio::buffer(&byte, 1));
  closed->close();
}

}  // namespace minisocks
