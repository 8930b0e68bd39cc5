// The target of socks_load: one port that sinks, sources, answers short requests, echoes or
// holds idle connections, as the first byte of each connection asks, and echoes every UDP
// datagram to its sender on the same port number. Single-threaded; it exits by itself after
// --max-seconds.
#include <array>
#include <cstdio>
#include <memory>

#include "bench/load_common.h"

namespace load {
namespace {

Task<void> Sink(tcp::socket& s) {
  auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  std::uint64_t total = 0;
  std::uint64_t next_ack = kAckEvery;
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buffer.get(), kChunk), use_tuple);
    total += n;
    if (ec) co_return;
    if (total < next_ack) continue;
    next_ack = (total / kAckEvery + 1) * kAckEvery;
    std::array<std::uint8_t, 8> ack{};
    for (int i = 0; i < 8; ++i) ack[i] = static_cast<std::uint8_t>(total >> (56 - 8 * i));
    if (auto [wec, wn] = co_await asio::async_write(s, asio::buffer(ack), use_tuple); wec) {
      co_return;
    }
  }
}

Task<void> Source(tcp::socket& s) {
  auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  for (std::size_t i = 0; i < kChunk; ++i) buffer[i] = static_cast<std::uint8_t>(i * 7);
  for (;;) {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(buffer.get(), kChunk), use_tuple);
    if (ec) co_return;
  }
}

// Reads until the peer closes, so that the client side closes first.
Task<void> DrainToEnd(tcp::socket& s) {
  std::array<std::uint8_t, 512> buffer{};
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buffer), use_tuple);
    if (ec) co_return;
  }
}

Task<void> Answer(tcp::socket& s) {
  std::array<std::uint8_t, kRequestSize - 1> request{};
  if (auto [ec, n] = co_await asio::async_read(s, asio::buffer(request), use_tuple); ec) {
    co_return;
  }
  std::array<std::uint8_t, kReplySize> reply{};
  reply.fill('r');
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(reply), use_tuple); ec) {
    co_return;
  }
  co_await DrainToEnd(s);
}

Task<bool> Greet(tcp::socket& s) {
  std::array<std::uint8_t, 1> ready{kGreeting};
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(ready), use_tuple);
  co_return !ec;
}

Task<void> Hold(tcp::socket& s) {
  bool greeted = co_await Greet(s);
  if (greeted) co_await DrainToEnd(s);
}

// Echoes until the peer's end, then passes the end on. The buffer is taken only once bytes
// come: thousands of echo connections wait idle before they carry anything.
Task<void> Echo(tcp::socket& s) {
  bool greeted = co_await Greet(s);
  if (!greeted) co_return;
  if (auto [ec] = co_await s.async_wait(tcp::socket::wait_read, use_tuple); ec) co_return;
  constexpr std::size_t kEchoChunk = 16 * 1024;
  auto buffer = std::make_unique<std::uint8_t[]>(kEchoChunk);
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buffer.get(), kEchoChunk), use_tuple);
    if (ec == asio::error::eof) break;
    if (ec) co_return;
    if (auto [wec, wn] = co_await asio::async_write(s, asio::buffer(buffer.get(), n), use_tuple);
        wec) {
      co_return;
    }
  }
  std::error_code ignored;
  s.shutdown(tcp::socket::shutdown_send, ignored);
  co_await DrainToEnd(s);
}

Task<void> Serve(tcp::socket s) {
  std::array<std::uint8_t, 1> command{};
  if (auto [ec, n] = co_await asio::async_read(s, asio::buffer(command), use_tuple); ec) {
    co_return;
  }
  switch (command[0]) {
    case kSink:
      co_await Sink(s);
      break;
    case kSource:
      co_await Source(s);
      break;
    case kRequest:
      co_await Answer(s);
      break;
    case kIdle:
      co_await Hold(s);
      break;
    case kEcho:
      co_await Echo(s);
      break;
    default:
      std::fprintf(stderr, "socks_load serve: unknown command byte %u\n", command[0]);
  }
}

Task<void> AcceptLoop(tcp::acceptor& acceptor) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  for (;;) {
    auto [ec, s] = co_await acceptor.async_accept(use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: say so, wait a little, go on.
      std::fprintf(stderr, "socks_load serve: accept: %s\n", ec.message().c_str());
      pause.expires_after(std::chrono::milliseconds(20));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    co_spawn(ex, Serve(std::move(s)), asio::detached);
  }
}

// Every datagram goes back to its sender as it came. A reply that finds the socket buffer full
// is lost, as any datagram may be; the checking side counts it.
Task<void> UdpEcho(asio::ip::udp::socket& s) {
  auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  asio::ip::udp::endpoint sender;
  for (;;) {
    auto [ec, n] = co_await s.async_receive_from(asio::buffer(buffer.get(), kChunk), sender,
                                                 use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    std::error_code ignored;
    s.send_to(asio::buffer(buffer.get(), n), sender, 0, ignored);
  }
}

// Large socket buffers: a burst of datagrams waits there instead of being dropped. A reply that
// still does not fit is dropped rather than stalling the one thread that serves everything.
void SetUpUdp(asio::ip::udp::socket& s) {
  constexpr int kBytes = 4 << 20;
  std::error_code ignored;
  s.non_blocking(true, ignored);
  s.set_option(asio::socket_base::receive_buffer_size(kBytes), ignored);
  s.set_option(asio::socket_base::send_buffer_size(kBytes), ignored);
}

}  // namespace

int RunServe(const Options& options) {
  tcp::endpoint listen = options.Loopback("listen", "127.0.0.1:0");
  long max_seconds = options.Number("max-seconds", 1800);
  asio::io_context io(1);
  tcp::acceptor acceptor(io);
  std::error_code ec;
  acceptor.open(listen.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(listen, ec);
  if (!ec) acceptor.listen(4096, ec);
  if (ec) {
    std::fprintf(stderr, "socks_load serve: %s\n", ec.message().c_str());
    return 1;
  }
  asio::ip::udp::socket udp(io);
  udp.open(asio::ip::udp::v4(), ec);
  if (!ec) udp.bind({listen.address(), acceptor.local_endpoint().port()}, ec);
  if (ec) {
    std::fprintf(stderr, "socks_load serve: udp: %s\n", ec.message().c_str());
    return 1;
  }
  SetUpUdp(udp);
  std::printf("port %u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  asio::steady_timer lifetime(io, std::chrono::seconds(max_seconds));
  lifetime.async_wait([&io](std::error_code) { io.stop(); });
  co_spawn(io, AcceptLoop(acceptor), asio::detached);
  co_spawn(io, UdpEcho(udp), asio::detached);
  io.run();
  return 0;
}

}  // namespace load
