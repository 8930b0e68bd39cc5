// The target of socks_load: one port that sinks, sources, answers short requests or holds idle
// connections, as the first byte of each connection asks. Single-threaded; it exits by itself
// after --max-seconds.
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

Task<void> Hold(tcp::socket& s) {
  std::array<std::uint8_t, 1> ready{'k'};
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(ready), use_tuple); ec) {
    co_return;
  }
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
  std::printf("port %u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  asio::steady_timer lifetime(io, std::chrono::seconds(max_seconds));
  lifetime.async_wait([&io](std::error_code) { io.stop(); });
  co_spawn(io, AcceptLoop(acceptor), asio::detached);
  io.run();
  return 0;
}

}  // namespace load
