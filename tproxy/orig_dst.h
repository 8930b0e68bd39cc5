#pragma once
// The original destination of a diverted datagram, from the control message that the kernel
// attaches to it when IP_RECVORIGDSTADDR (or IPV6_RECVORIGDSTADDR) is set. Decoding only.
#include <sys/socket.h>

#include <cstdint>
#include <span>
#include <system_error>

#include "platform/asio.h"

namespace tproxy {

// Decodes the data of one such message: a sockaddr_in or sockaddr_in6 (family and scope id in
// the machine's byte order, port and address in network order).
std::error_code DecodeOrigDst(std::span<const std::uint8_t> data, platform::udp::endpoint& out);

// The original destination among the control messages of a received `message`; a later
// message replaces an earlier one. Errors (tproxy::Errc) say why the datagram is unusable.
std::error_code FindOrigDst(const msghdr& message, platform::udp::endpoint& out);

}  // namespace tproxy
