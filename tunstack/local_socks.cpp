#include "tunstack/local_socks.h"

namespace tunstack {
namespace {

minisocks::SocksDialer& localSocksDialer() {
  static auto* dialer = new minisocks::SocksDialer(
      std::chrono::seconds(1), std::make_shared<minisocks::AnonymousClientAuthenticator>());
  return *dialer;
}

}  // namespace

platform::Task<std::error_code> dialLocalSocks(std::string_view address,
                                               std::unique_ptr<minisocks::SocksConn>& out) {
  co_return co_await localSocksDialer().Dial(address, out);
}

}  // namespace tunstack
