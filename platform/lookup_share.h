#pragma once
// Each client's share of the name lookups. The resolver runs at most kMaxLookups at once; a
// client that names thousands of hosts nobody answers would take all of them, and every other
// client's names would be refused for as long as it goes on. So a dial of a named destination
// made for a client holds one of that client's places, from the lookup to the end of the
// connect (which the dialler bounds in time); an IP address takes none, and a client past its
// share is refused at once ("too many name lookups under way for this client").
#include <string_view>
#include <system_error>

#include "platform/asio.h"
#include "platform/resolver.h"
#include "platform/source_quota.h"

namespace platform {

inline constexpr std::size_t kLookupsPerClient = kMaxLookups / 8;

SourceQuota& ClientLookups();

// Runs `dial` (which dials `address`, "host:port") for `client`, holding one of its places
// when the host is a name.
Task<std::error_code> WithLookupShare(asio::ip::address client, std::string_view address,
                                      Task<std::error_code> dial);

}  // namespace platform
