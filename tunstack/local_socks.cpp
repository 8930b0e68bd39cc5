/*
 * Dials the proxy through one shared dialer, unless a test dial is set. Both statics are created
 * on first use and never destroyed, so code still running at exit can use them.
 */
#include "tunstack/local_socks.h"

namespace tunstack {
namespace {

minisocks::SocksDialer& localSocksDialer() {
  static auto* dialer = new minisocks::SocksDialer(
      std::chrono::seconds(1), std::make_shared<minisocks::AnonymousClientAuthenticator>());
  return *dialer;
}

LocalSocksDial& testDial() {
  static auto* dial = new LocalSocksDial;
  return *dial;
}

}  // namespace

// The address is a view and `out` a reference: both must outlive the returned task.
platform::Task<std::error_code> dialLocalSocks(std::string_view address,
                                               std::unique_ptr<minisocks::SocksConn>& out) {
  if (testDial()) {
    auto dial = testDial()(address, out);  // named: the g++ 12 rule
    co_return co_await std::move(dial);
  }
  co_return co_await localSocksDialer().Dial(address, out);
}

void SetLocalSocksDialForTesting(LocalSocksDial dial) { testDial() = std::move(dial); }

}  // namespace tunstack
