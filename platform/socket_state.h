#pragma once
// What Asio would otherwise find out with system calls of its own, for the sockets of the
// hot path: it sets a socket non-blocking with an ioctl before its first operation, and takes
// a socket it did not open itself (an accepted one) for a possible duplicate, which it removes
// from epoll with a call of its own before closing it (a descriptor closed while a duplicate
// lives stays registered). Neither is needed where the socket is known.
#include "platform/asio.h"

namespace platform {

// Opens `socket` for `protocol` non-blocking and close-on-exec from the start, and tells Asio
// so (no ioctl before the connect).
std::error_code OpenNonBlocking(tcp::socket& socket, const tcp& protocol);

// Tells Asio that no other descriptor refers to the accepted `socket` (none does: vexil
// duplicates no socket, and the one program it runs, the VPN's `ip`, inherits none), so that
// closing it is one system call.
void MarkSoleDescriptor(tcp::socket& socket);

}  // namespace platform
