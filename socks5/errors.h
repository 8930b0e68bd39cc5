#pragma once
// The fixed errors of the SOCKS5 library. Each is created once; code compares against the
// named constants (`ec == socks5::ErrVersion`) and logs their exact texts.
#include <system_error>

#include "platform/fixed_text_category.h"

namespace socks5 {

enum class Errc {
  kVersion = 1,        // a message of the wrong SOCKS version
  kBadRequest,         // a malformed request, negotiation or datagram
  kBadReply,           // a malformed reply
  kUserPassVersion,    // a user name/password message of the wrong version
  kUserPassAuth,       // wrong user name or password
  kUnsupportCmd,       // a command the server does not serve
  kUnsupportMethod,    // the peer chose another authentication method than ours
  kHostUnreachable,    // the upstream server refused a request
  kNoAcceptableMethod, // the client offered no method that the server accepts
  kNoHost,             // an address whose host is empty: it would name the server's own machine
  kHostTooLong,        // a host name longer than the 255 bytes its length byte can count
};
const std::error_category& ErrcCategory();

}  // namespace socks5

VEXIL_ERROR_ENUM(socks5, Errc)

namespace socks5 {

inline const std::error_code ErrVersion = make_error_code(Errc::kVersion);
inline const std::error_code ErrBadRequest = make_error_code(Errc::kBadRequest);
inline const std::error_code ErrBadReply = make_error_code(Errc::kBadReply);
inline const std::error_code ErrUserPassVersion = make_error_code(Errc::kUserPassVersion);
inline const std::error_code ErrUserPassAuth = make_error_code(Errc::kUserPassAuth);
inline const std::error_code ErrUnsupportCmd = make_error_code(Errc::kUnsupportCmd);
inline const std::error_code ErrUnsupportMethod = make_error_code(Errc::kUnsupportMethod);
inline const std::error_code ErrHostUnreachable = make_error_code(Errc::kHostUnreachable);
inline const std::error_code ErrNoAcceptableMethod = make_error_code(Errc::kNoAcceptableMethod);

}  // namespace socks5
