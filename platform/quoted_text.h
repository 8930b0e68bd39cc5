#pragma once
// Text from a peer (a host name, an error's message) made safe for one log line: in double
// quotes, with quotes, backslashes, control characters and bytes that are not UTF-8 escaped
// ("a\tb", "\xff"), printable UTF-8 kept as it is.
#include <string>
#include <string_view>

namespace platform {

std::string QuotedText(std::string_view value);

}  // namespace platform
