// Datagrams echoed through a UDP port (a tunnel to the target's echo) and checked: --datagrams
// in all, spread over --sockets source sockets in turn, at most --window of them in flight. A
// datagram carries its socket's number, its own number and a pattern of its own; each must come
// back whole, once, to the socket that sent it. One not back after --lost-ms is counted lost
// (UDP may drop under load); one that comes back wrong, twice or to another socket is a fault.
#include <cstdio>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "bench/load_common.h"

namespace load {
namespace {

using udp = asio::ip::udp;

// kUnsent becomes kInFlight once the send succeeds, then kBack on its echo or kLost after
// lost_after; kLost can still become kBack if the echo turns up late. After a failed send the
// datagram stays kUnsent.
enum class State : std::uint8_t { kUnsent, kInFlight, kBack, kLost };
constexpr std::size_t kHeader = 8;  // socket number, datagram number: 32 bits each, big-endian

struct Run {
  asio::io_context io{1};
  udp::endpoint to;
  std::vector<std::unique_ptr<udp::socket>> sockets;
  std::size_t window = 0, size = 0;
  Clock::duration lost_after{};
  std::vector<State> state;  // by datagram number
  std::deque<std::pair<Clock::time_point, std::uint32_t>> sent_order;
  std::size_t in_flight = 0;
  asio::steady_timer slot{io};  // cancelled when a datagram stops being in flight
  bool sending_done = false;
  std::uint64_t sent = 0, back = 0, late = 0, wrong = 0, wrong_socket = 0, duplicates = 0,
                send_errors = 0, receive_errors = 0;
};

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Each byte is widened before its shift: a plain uint8_t would be promoted to int, and 0x80 << 24
// does not fit in a 32-bit one.
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void Fill(std::vector<std::uint8_t>& d, std::uint32_t socket, std::uint32_t number) {
  Put32(d.data(), socket);
  Put32(d.data() + 4, number);
  for (std::size_t k = kHeader; k < d.size(); ++k) d[k] = PatternByte(number, k);
}

// `number` comes off the wire, so the range check here is what lets Arrived index `state` with it
// afterwards.
bool Intact(const Run& run, const std::uint8_t* d, std::size_t n, std::uint32_t number) {
  if (n != run.size || number >= run.state.size()) return false;
  for (std::size_t k = kHeader; k < n; ++k) {
    if (d[k] != PatternByte(number, k)) return false;
  }
  return true;
}

// Called once for each datagram that leaves flight, by echo or by loss; a second call would take
// in_flight too low. The cancel wakes Send if it is waiting in WaitWhile.
void Settled(Run& run) {
  --run.in_flight;
  run.slot.cancel();
}

void Arrived(Run& run, std::uint32_t own, const std::uint8_t* d, std::size_t n) {
  if (n < kHeader) {
    ++run.wrong;
    return;
  }
  std::uint32_t socket = Get32(d), number = Get32(d + 4);
  // Compared before the pattern is checked, so a damaged socket field is counted here too, not
  // under `wrong`.
  if (socket != own) {
    ++run.wrong_socket;
    return;
  }
  // Send gives datagram n to socket n % sockets: with 4 sockets, number 10 belongs to socket 2,
  // and a header that pairs it with another socket is wrong.
  if (!Intact(run, d, n, number) || number % run.sockets.size() != own) {
    ++run.wrong;
    return;
  }
  switch (run.state[number]) {
    case State::kInFlight:
      run.state[number] = State::kBack;
      ++run.back;
      Settled(run);
      break;
    // Sweep has already called Settled for this one, so in_flight stays as it is; counting it in
    // `back` takes it out of the final loss figure.
    case State::kLost:
      run.state[number] = State::kBack;
      ++run.back;
      ++run.late;
      break;
    case State::kBack:
      ++run.duplicates;
      break;
    case State::kUnsent:
      ++run.wrong;
      break;
  }
}

Task<void> Receive(Run& run, std::uint32_t own) {
  std::vector<std::uint8_t> d(kChunk);
  udp::socket& s = *run.sockets[own];
  for (;;) {
    auto [ec, n] = co_await s.async_receive(asio::buffer(d), use_tuple);
    // Send closes the sockets at the end: a pending receive then fails with operation_aborted, one
    // started afterwards with bad_descriptor.
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec) {
      ++run.receive_errors;  // a refused send reported on the next receive, say
      continue;
    }
    Arrived(run, own, d.data(), n);
  }
}

// Declares the datagrams not back after lost_after lost, oldest first.
Task<void> Sweep(Run& run) {
  asio::steady_timer tick(run.io);
  while (!run.sending_done || run.in_flight > 0) {
    tick.expires_after(std::chrono::milliseconds(20));
    co_await tick.async_wait(use_tuple);
    auto now = Clock::now();
    // The same lost_after applies to every entry and the queue is in send order, so the first
    // entry not yet due ends the scan. With 2000 ms and a 20 ms tick, a loss is noticed roughly
    // 2000 to 2020 ms after the send.
    while (!run.sent_order.empty() && run.sent_order.front().first + run.lost_after <= now) {
      std::uint32_t number = run.sent_order.front().second;
      run.sent_order.pop_front();
      if (run.state[number] != State::kInFlight) continue;
      run.state[number] = State::kLost;
      Settled(run);
    }
  }
}

// Uses `slot` as a condition variable: the timer is set never to expire, Settled cancels it, and
// the count is checked again after each wake-up. With a limit of 64 it returns at 63 or fewer,
// leaving room for one more send.
Task<void> WaitWhile(Run& run, std::size_t in_flight_at_least) {
  while (run.in_flight >= in_flight_at_least && run.in_flight > 0) {
    run.slot.expires_at(Clock::time_point::max());
    co_await run.slot.async_wait(use_tuple);
  }
}

Task<void> Send(Run& run) {
  std::vector<std::uint8_t> d(run.size);
  for (std::uint32_t number = 0; number < run.state.size(); ++number) {
    co_await WaitWhile(run, run.window);
    auto socket = static_cast<std::uint32_t>(number % run.sockets.size());
    Fill(d, socket, number);
    auto [ec, n] = co_await run.sockets[socket]->async_send(asio::buffer(d), use_tuple);
    if (ec) {
      ++run.send_errors;
      continue;  // never sent: neither in flight nor lost
    }
    ++run.sent;
    run.state[number] = State::kInFlight;
    run.sent_order.emplace_back(Clock::now(), number);
    ++run.in_flight;
  }
  run.sending_done = true;
  // Waits until the last datagrams are back or declared lost. Closing the sockets then ends the
  // Receive coroutines, which would otherwise keep `io.run()` going.
  co_await WaitWhile(run, 1);
  std::error_code ignored;
  for (auto& s : run.sockets) s->close(ignored);
}

}  // namespace

int RunUdpCheck(const Options& options) {
  Run run;
  run.to = [&] {
    auto to = options.Loopback("to", "");
    return udp::endpoint(to.address(), to.port());
  }();
  long sockets = options.Number("sockets", 1);
  long datagrams = options.Number("datagrams", 100000);
  long window = options.Number("window", 64);
  long size = options.Number("size", 512);
  long lost_ms = options.Number("lost-ms", 2000);
  // The size minimum keeps the header writes in Fill inside the buffer; the datagram limit keeps
  // each number within its 32-bit field.
  if (sockets < 1 || sockets > 10000 || datagrams < 1 || datagrams > (1l << 30) || window < 1 ||
      size < static_cast<long>(kHeader) || size > 1400 || lost_ms < 1) {
    Usage("sockets, datagrams, window, size or lost-ms");
  }
  run.window = static_cast<std::size_t>(window);
  run.size = static_cast<std::size_t>(size);
  run.lost_after = std::chrono::milliseconds(lost_ms);
  run.state.assign(static_cast<std::size_t>(datagrams), State::kUnsent);
  for (long i = 0; i < sockets; ++i) {
    auto s = std::make_unique<udp::socket>(run.io, udp::v4());
    std::error_code ec;
    // Connecting fixes the peer, so async_send needs no address and the kernel delivers only
    // datagrams that come from `to`.
    s->connect(run.to, ec);
    if (ec) {
      std::fprintf(stderr, "socks_load: udp socket %ld: %s\n", i, ec.message().c_str());
      return 1;
    }
    run.sockets.push_back(std::move(s));
  }
  for (long i = 0; i < sockets; ++i) {
    co_spawn(run.io, Receive(run, static_cast<std::uint32_t>(i)), asio::detached);
  }
  auto start = Clock::now();
  co_spawn(run.io, Send(run), asio::detached);
  co_spawn(run.io, Sweep(run), asio::detached);
  run.io.run();
  double seconds = Seconds(Clock::now() - start);
  std::uint64_t lost = run.sent - run.back;
  std::printf("udp sockets=%ld datagrams=%ld size=%ld window=%ld sent=%llu back=%llu lost=%llu"
              " (%.3f%%) late=%llu wrong=%llu wrong_socket=%llu duplicates=%llu send_errors=%llu"
              " receive_errors=%llu seconds=%.2f per_second=%.0f\n",
              sockets, datagrams, size, window, static_cast<unsigned long long>(run.sent),
              static_cast<unsigned long long>(run.back), static_cast<unsigned long long>(lost),
              run.sent ? 100.0 * lost / run.sent : 0.0, static_cast<unsigned long long>(run.late),
              static_cast<unsigned long long>(run.wrong),
              static_cast<unsigned long long>(run.wrong_socket),
              static_cast<unsigned long long>(run.duplicates),
              static_cast<unsigned long long>(run.send_errors),
              static_cast<unsigned long long>(run.receive_errors), seconds, run.back / seconds);
  // Loss, late echoes and send or receive errors do not fail the run by themselves, but a run with
  // nothing back does.
  bool clean = run.wrong == 0 && run.wrong_socket == 0 && run.duplicates == 0 && run.back > 0;
  return clean ? 0 : 1;
}

}  // namespace load
