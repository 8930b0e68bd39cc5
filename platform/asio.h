#pragma once
// The project's view of Asio: coroutines whose I/O returns error codes instead of throwing.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <cstddef>
#include <system_error>

namespace platform {

using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;

// Completion token for connection paths: `auto [ec, n] = co_await op(..., use_tuple);`
inline constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

template <typename T = void>
using Task = asio::awaitable<T>;

// The g++ 12 rule. g++ 12 may destroy a temporary that lives inside a co_await expression twice
// (a capturing lambda, the result of a conditional expression, a record built in the argument
// list, the awaitables joined by an awaitable operator), most visibly when the awaited
// operation completes at once. Such a value is always a named local, declared before the
// co_await; each place that relies on this refers here as "the g++ 12 rule".

// Result of a read or write: the error (if any) and the byte count moved before it.
struct IoResult {
  std::error_code ec;
  std::size_t n = 0;
};

}  // namespace platform
