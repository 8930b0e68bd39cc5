/*
 * Runs the HTTP front over a Socks5Upstream. NewSocks5ToHTTP resolves the listen address and
 * stores the settings; ListenAndServe then builds the upstream from them and leaves the serving to
 * ListenAndServeHTTP, with listeners_ as the handle through which Shutdown stops it.
 */
#include "vexil/forward/socks5tohttp.h"

#include "platform/resolve.h"
#include "vexil/seams/http_front.h"

namespace vexil {

using platform::Task;

Task<std::error_code> Socks5ToHTTP::NewSocks5ToHTTP(std::string listen, std::string socks5,
                                                    int timeout, int deadline,
                                                    std::shared_ptr<Socks5ToHTTP>& out) {
  auto c = std::make_shared<Socks5ToHTTP>();
  if (auto ec = co_await platform::ResolveTCP(listen, c->Addr)) co_return ec;
  c->Socks5Address = std::move(socks5);
  c->Timeout = timeout;
  c->Deadline = deadline;
  out = std::move(c);
  co_return std::error_code{};
}

// Not a coroutine itself: the upstream is built during the call and owns a copy of Socks5Address,
// so later changes to that field do not reach it.
Task<std::error_code> Socks5ToHTTP::ListenAndServe() {
  auto upstream = std::make_shared<const Socks5Upstream>(
      Socks5UpstreamSettings{.Address = Socks5Address, .Timeout = Timeout, .Deadline = Deadline});
  return ListenAndServeHTTP(listeners_, Addr, Timeout, Deadline, HTTPMiddleman,
                            std::move(upstream));
}

std::error_code Socks5ToHTTP::Shutdown() {
  listeners_->Stop();
  return {};
}

Task<std::error_code> RunSocks5ToHTTP(std::string listen, std::string socks5, int timeout,
                                      int deadline) {
  std::shared_ptr<Socks5ToHTTP> converter;
  if (auto ec = co_await Socks5ToHTTP::NewSocks5ToHTTP(std::move(listen), std::move(socks5),
                                                       timeout, deadline, converter)) {
    co_return ec;
  }
  // The local shared_ptr keeps the converter alive in this coroutine's frame until serving ends.
  co_return co_await converter->ListenAndServe();
}

}  // namespace vexil
