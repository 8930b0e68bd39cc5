#pragma once
// The wake-up of a UDP ASSOCIATE control connection: the end of the exchange of its declared
// address signals it.
#include <cstdint>
#include <system_error>

#include "platform/asio.h"

namespace socks5 {

class AssociateWaiter {
 public:
  explicit AssociateWaiter(asio::any_io_executor ex) : channel_(std::move(ex), 1) {}
  AssociateWaiter(const AssociateWaiter&) = delete;
  AssociateWaiter& operator=(const AssociateWaiter&) = delete;

  // Never blocks, from any thread. A signal that nobody takes (the control connection has
  // already gone) stays in the single slot and is dropped with the waiter; a signal that comes
  // before the wait starts is kept for it.
  void Signal() { channel_.try_send(std::error_code{}, std::uint8_t{1}); }

  // Ends on the first signal, or when the wait is cancelled.
  platform::Task<void> Wait() { co_await channel_.async_receive(platform::use_tuple); }

 private:
  // A one-byte signal (a channel of bare error codes does not build with this Asio).
  asio::experimental::concurrent_channel<void(std::error_code, std::uint8_t)> channel_;
};

}  // namespace socks5
