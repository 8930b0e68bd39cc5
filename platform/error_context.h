#pragma once
// Errors that say where they happened: "dial tcp 127.0.0.1:80: Connection refused",
// "client 127.0.0.1:40000: cipher: message authentication failed". The text of an error with a
// context is kept for the last 1024 such errors made, long enough for the error to reach the
// log line of the task it ends; it compares with error conditions as the original does.
#include <string>
#include <string_view>
#include <system_error>

#include "platform/asio.h"

namespace platform {

// `ec` with `context` and ": " in front of its text. Errors with a fixed text of their own
// (the protocol's "Expired request", "Data length error", ...) and errors that already have a
// context come back unchanged.
std::error_code WithContext(std::error_code ec, std::string_view context);

// An error whose whole text is `text`; it compares with error conditions as `base` does.
std::error_code WithText(std::string text, std::error_code base);

// Whether `ec` is `original`, with or without a context or text of its own.
bool Wraps(std::error_code ec, std::error_code original);

// A datagram from `sender` did not open: the crypto library's and the platform's errors get
// "packet from <sender>" in front; any other error (a hook's) stays as it is.
std::error_code PacketFrom(std::error_code ec, const udp::endpoint& sender);

}  // namespace platform
