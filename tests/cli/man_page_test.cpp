/*
 * Checks the generated roff manual page against the command table it is made from. One test walks
 * the real application's commands and options and looks each of them up in the page, another
 * compares a few entries letter by letter, and the last scans the whole page for stray roff
 * requests. The escaping helper is tested first because the expected texts of the walk are built
 * with it.
 */
#include "cli/vexil/man_page.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "cli/vexil/app.h"

namespace cli {
namespace {

TEST(RoffEscape, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // In roff a dot or a single quote at the start of a line introduces a request. The zero-width \&
  // in front prevents that, and is needed after every line break in the text but not in mid-line.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"--listen", "\\-\\-listen"},
      {"a\\b", "a\\eb"},
      {".starts with a dot", "\\&.starts with a dot"},
      {"'quoted' first", "\\&'quoted' first"},
      {"mid. 'dot'", "mid. 'dot'"},
      {"two\n.lines", "two\n\\&.lines"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RoffEscape(c.in), c.out) << c.in;
}

std::string Page() { return ManPage(NewApp()->App(), kAppVersion); }

// The closing \fR is part of the search text, so looking for --listen cannot stop at
// --listenpassword.
std::string Bold(const std::string& flag) { return "\\fB" + RoffEscape(flag) + "\\fR"; }

// Every command has its section with its usage text, and every flag of it (the help flag
// aside) appears there with its usage text and default, in the order of the help page.
TEST(ManPage, ListsEveryCommandWithItsFlagsAndDefaults) {
  std::string page = Page();
  auto app = NewApp();
  std::size_t at = page.find(".SH COMMANDS\n");
  ASSERT_NE(at, std::string::npos) << page;
  // An empty filter makes CLI11 return all declared subcommands; without an argument it would
  // return only those parsed.
  for (const CLI::App* command : app->App().get_subcommands({})) {
    std::string heading = ".SS \"vexil " + command->get_name() + "\"\n" +
                          RoffEscape(command->get_description()) + "\n";
    // Searching on from the previous hit, not from the start, is what checks the order.
    at = page.find(heading, at);
    ASSERT_NE(at, std::string::npos) << heading << "in order in\n" << page;
    std::size_t end = page.find(".S", at + heading.size());
    std::string section = page.substr(at, end - at);
    std::size_t flag_at = 0;
    for (const CLI::Option* option : command->get_options()) {
      if (option == command->get_help_ptr()) continue;
      std::string name = Bold("--" + option->get_lnames().front());
      flag_at = section.find(name, flag_at);
      ASSERT_NE(flag_at, std::string::npos) << name << " in order in\n" << section;
      // For the last flag of a section this is npos. The length below is then larger than the rest
      // of the section, and substr stops at its end.
      std::size_t next = section.find(".TP", flag_at);
      std::string entry = section.substr(flag_at, next - flag_at);
      EXPECT_NE(entry.find(RoffEscape(option->get_description())), std::string::npos) << entry;
      if (!option->get_default_str().empty()) {
        EXPECT_NE(entry.find("(default: " + option->get_default_str() + ")"), std::string::npos)
            << entry;
      }
    }
  }
}

TEST(ManPage, KnownEntries) {
  std::string page = Page();
  const std::string expected[] = {
      ".TH VEXIL 1 \"\" \"Vexil 20180909\" \"User Commands\"\n",
      "vexil \\- A Cross\\-Platform Proxy/VPN Software\n",
      ".TP\n\\fB\\-d\\fR, \\fB\\-\\-debug\\fR\nEnable debug\n",
      ".TP\n\\fB\\-l\\fR, \\fB\\-\\-listen\\fR \\fITEXT\\fR\nListen address for debug\n"
      "(default: :6060)\n",
      ".TP\n\\fB\\-\\-tcpTimeout\\fR \\fIINT\\fR\nconnection tcp keepalive timeout (s)\n"
      "(default: 60)\n",
      ".TP\n\\fB\\-p\\fR, \\fB\\-\\-password\\fR \\fITEXT\\fR\nServer password\n"
      ".br\nWhen the flag is absent, the value of \\fBVEXIL_PASSWORD\\fR is used.\n",
      ".TP\n\\fB\\-l\\fR, \\fB\\-\\-listenpassword\\fR \\fITEXT\\fR\n"
      "server and password, like '0.0.0.0:1080 password'\n.br\nGive the flag once per entry.\n",
      ".TP\n\\fB\\-r\\fR, \\fB\\-\\-remove\\fR\nRemove pac url from system proxy\n",
      ".SH ENVIRONMENT\n.TP\n.B VEXIL_PASSWORD\n",
  };
  for (const auto& text : expected) EXPECT_NE(page.find(text), std::string::npos) << text;
}

// No line is read as a request it was not meant to be.
TEST(ManPage, OnlyKnownRequests) {
  std::istringstream lines(Page());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || (line[0] != '.' && line[0] != '\'')) continue;
    // A request without arguments has no space; find then gives npos and the whole line is taken.
    std::string request = line.substr(0, line.find(' '));
    const std::string known[] = {".TH", ".SH", ".SS", ".TP", ".PP", ".br", ".B", ".I", ".BR"};
    EXPECT_NE(std::find(std::begin(known), std::end(known), request), std::end(known)) << line;
  }
}

}  // namespace
}  // namespace cli
