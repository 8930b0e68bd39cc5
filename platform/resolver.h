#pragma once
// Name lookups without threads: c-ares on the process loop, honouring /etc/hosts and
// /etc/resolv.conf. A slow name never delays another: each lookup waits for its own answer,
// at most kLookupTimeout, and at most kMaxLookups run at once.
#include <string>
#include <system_error>
#include <vector>

#include "platform/asio.h"

namespace platform {

inline constexpr std::chrono::seconds kLookupTimeout{10};
inline constexpr int kMaxLookups = 1024;

// The addresses of `name`, IPv4 first. A lookup whose waiter gives up (time-out, or the task
// is cancelled) goes on inside the resolver until its own retries end, and its answer is
// dropped; it counts against kMaxLookups until then.
Task<std::error_code> ResolveName(std::string name, std::vector<asio::ip::address>& out);

// Sends every later lookup to these servers ("127.0.0.1:5353,..."), for tests.
void SetResolverServersForTesting(const std::string& servers);

}  // namespace platform
