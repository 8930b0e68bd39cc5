#pragma once
// The manual page vexil(1), written from the same declarations as the help pages (commands,
// flags, usage texts, defaults), so that the two never disagree. The build writes it with
// cli/manpage/.
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace cli {

// The page in roff (man macros).
std::string ManPage(const CLI::App& app, std::string_view version);

// `text` made safe for roff: backslashes and dashes escaped, no line read as a request.
std::string RoffEscape(std::string_view text);

}  // namespace cli
