#include "platform/lookup_share.h"

#include "platform/error_context.h"
#include "platform/errors.h"
#include "platform/hostport.h"

namespace platform {

SourceQuota& ClientLookups() {
  // Places are held through the connects as well: room for more than the lookups themselves.
  static auto* quota = new SourceQuota("client name lookups", 4 * kMaxLookups, kLookupsPerClient);
  return *quota;
}

Task<std::error_code> WithLookupShare(asio::ip::address client, std::string_view address,
                                      Task<std::error_code> dial) {
  HostPort hp;
  // A text that does not split fails in the dial itself, with its own message.
  const bool named = !SplitHostPort(address, hp) && !hp.host.empty() && !ParseIP(hp.host);
  if (!named) co_return co_await std::move(dial);
  SourceQuota::Place place(ClientLookups(), Unmap(client));
  if (!place.taken()) co_return WithContext(Errc::kClientLookupsFull, "lookup " + hp.host);
  co_return co_await std::move(dial);
}

}  // namespace platform
