/*
 * Recovers where a diverted datagram was headed. FindOrigDst walks the control messages and bounds
 * each address message's data, and DecodeOrigDst turns those bytes into an endpoint. The endpoint
 * counts only when the returned error is empty.
 */
#include "tproxy/orig_dst.h"

#include <netinet/in.h>

#include <cstring>

#include "tproxy/errors.h"

namespace tproxy {

std::error_code DecodeOrigDst(std::span<const std::uint8_t> data, platform::udp::endpoint& out) {
  sa_family_t family;
  if (data.size() < sizeof family) return Errc::kShortOriginalDestination;
  // Copied rather than cast, because the span promises no alignment for a sockaddr.
  std::memcpy(&family, data.data(), sizeof family);
  if (family == AF_INET) {
    sockaddr_in in;
    if (data.size() < sizeof in) return Errc::kShortOriginalDestination;
    std::memcpy(&in, data.data(), sizeof in);
    out = {asio::ip::address_v4(ntohl(in.sin_addr.s_addr)), ntohs(in.sin_port)};
    return {};
  }
  if (family == AF_INET6) {
    sockaddr_in6 in6;
    if (data.size() < sizeof in6) return Errc::kShortOriginalDestination;
    std::memcpy(&in6, data.data(), sizeof in6);
    // Already in network order, as address_v6 takes them; the IPv4 integer above needs ntohl.
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    out = {asio::ip::address_v6(bytes, in6.sin6_scope_id), ntohs(in6.sin6_port)};
    return {};
  }
  return Errc::kOtherFamily;
}

std::error_code FindOrigDst(const msghdr& message, platform::udp::endpoint& out) {
  // With cut control data the address may be missing or partial, so nothing is decoded.
  if (message.msg_flags & MSG_CTRUNC) return Errc::kControlTruncated;
  auto* walked = const_cast<msghdr*>(&message);  // the macros take a mutable header
  const auto* end = static_cast<const std::uint8_t*>(message.msg_control) + message.msg_controllen;
  bool found = false;
  for (cmsghdr* c = CMSG_FIRSTHDR(walked); c != nullptr; c = CMSG_NXTHDR(walked, c)) {
    bool v4 = c->cmsg_level == SOL_IP && c->cmsg_type == IP_ORIGDSTADDR;
    bool v6 = c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_ORIGDSTADDR;
    if (!v4 && !v6) continue;
    // A message's length is believed only as far as the control data goes (the macros check
    // where the next one starts, not where this one ends).
    const std::uint8_t* data_begin = CMSG_DATA(c);
    // The first test keeps the subtraction from wrapping around when the length is smaller than a
    // header. An IPv4 message has CMSG_LEN(16), which leaves 16 bytes of data.
    if (c->cmsg_len < CMSG_LEN(0) || c->cmsg_len - CMSG_LEN(0) > std::size_t(end - data_begin)) {
      return Errc::kControlTruncated;
    }
    std::span<const std::uint8_t> data(data_begin, c->cmsg_len - CMSG_LEN(0));
    if (auto ec = DecodeOrigDst(data, out)) return ec;
    found = true;
  }
  return found ? std::error_code{} : Errc::kNoOriginalDestination;
}

}  // namespace tproxy
