#pragma once
// The destination of an absolute URL as host:port text, for plain HTTP proxy requests.
#include <string>
#include <string_view>
#include <system_error>

namespace cryptutil {

// The URL's authority host[:port]; port "80" is added when the URL names none, whatever the
// scheme ("https://a.example/" gives "a.example:80"). User info, path, query and fragment are
// dropped. A URL without a host (a bare path, "scheme:opaque", "http://:8080/") is an error.
std::error_code GetAddressFromURL(std::string_view text, std::string& address);

// True when the text matches ".+:\d+$": a colon that is not the first character of its line,
// followed by one or more ASCII digits up to the end of the text.
bool HasPort(std::string_view text);

}  // namespace cryptutil
