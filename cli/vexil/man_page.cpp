/*
 * Writes the manual page as roff text by walking the CLI11 declarations, so a new flag or command
 * appears without an edit here. ManPage puts the sections in order and calls Flags for the global
 * options and again for each command; Flags builds one entry per option through FlagTerm and
 * FlagEntry. Text taken from declarations passes through RoffEscape exactly once, while the fixed
 * sections are already roff and are added as they stand.
 */
#include "cli/vexil/man_page.h"

#include <CLI/CLI.hpp>

#include "cli/vexil/secret_env.h"

namespace cli {
namespace {

// "\fB\-l\fR, \fB\-\-listen\fR \fITEXT\fR"
std::string FlagTerm(const CLI::Option& option) {
  // Still empty for the first name, so the separator goes only between names, short ones before
  // long ones.
  std::string term;
  auto add = [&term](const std::string& name) {
    if (!term.empty()) term += ", ";
    term += "\\fB" + RoffEscape(name) + "\\fR";
  };
  for (const auto& s : option.get_snames()) add("-" + s);
  for (const auto& l : option.get_lnames()) add("--" + l);
  // A plain switch needs no value and has an expected minimum of 0, so only flags that require a
  // value show a type.
  if (option.get_expected_min() > 0) term += " \\fI" + RoffEscape(option.get_type_name()) + "\\fR";
  return term;
}

std::string FlagEntry(const CLI::Option& option) {
  std::string entry = ".TP\n" + FlagTerm(option) + "\n" + RoffEscape(option.get_description());
  if (!option.get_default_str().empty()) {
    entry += "\n(default: " + RoffEscape(option.get_default_str()) + ")";
  }
  // The usage texts end without a full stop: what follows starts a line of its own.
  if (option.get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll) {
    entry += "\n.br\nGive the flag once per entry.";
  }
  if (!option.get_envname().empty()) {
    entry += "\n.br\nWhen the flag is absent, the value of \\fB" +
             RoffEscape(option.get_envname()) + "\\fR is used.";
  }
  return entry + "\n";
}

// The flags of one command (or the global ones), in their order of declaration.
std::string Flags(const CLI::App& app, bool with_help) {
  std::string out;
  for (const CLI::Option* option : app.get_options()) {
    // An option without a short or long name is positional and has no flag term to print.
    if (option->get_lnames().empty() && option->get_snames().empty()) continue;
    // The help flag is described once, among the global flags; repeating it under each command
    // would only add noise.
    if (!with_help && option == app.get_help_ptr()) continue;
    out += FlagEntry(*option);
  }
  return out;
}

// Already roff, so it must not go through RoffEscape, which would turn its font changes into
// printed backslashes. Dashes and backslashes in new text have to be escaped by hand, and each
// macro has to start a line.
constexpr char kDescription[] =
    ".SH DESCRIPTION\n"
    "One executable runs one mode, chosen by the command. Global flags come before the command, "
    "the command's flags after it. Long flags take one or two dashes "
    "(\\fB\\-listen\\fR, \\fB\\-\\-listen\\fR), short flags one (\\fB\\-l\\fR); a value follows "
    "as the next argument or after \\fB=\\fR.\n"
    ".PP\n"
    "A command missing a required flag prints its help and exits with status 0. "
    "Diagnostics go to standard error, one line each, prefixed with the local date and time.\n";

// Hand-written roff like kDescription. Nothing here is derived from the declarations, so a change
// to the exit statuses, the password variable or the service units has to be repeated in this
// text.
constexpr char kTail[] =
    ".SH EXIT STATUS\n"
    "0 after a help page, \\fBsystemproxy\\fR, or a mode that ended normally; 1 when a mode fails "
    "(for example when its address cannot be bound) or the command line cannot be parsed.\n"
    ".SH ENVIRONMENT\n"
    ".TP\n"
    ".B VEXIL_PASSWORD\n"
    "The password of every command with a \\fB\\-\\-password\\fR flag, when that flag is absent; "
    "the flag wins when both are given. Other users of the machine can read the command line of "
    "a process but not its environment. The program removes the variable from its environment "
    "once it has read it.\n"
    ".SH FILES\n"
    ".TP\n"
    ".I /etc/vexil/INSTANCE.env\n"
    "The settings of the service units \\fBvexil\\-server@INSTANCE.service\\fR, "
    "\\fBvexil\\-client@INSTANCE.service\\fR and \\fBvexil\\-vpn@INSTANCE.service\\fR: "
    "\\fBVEXIL_COMMAND\\fR (the command), \\fBVEXIL_ARGS\\fR (its flags, without the password), "
    "\\fBVEXIL_GLOBAL_ARGS\\fR (global flags) and \\fBVEXIL_PASSWORD\\fR. Keep the file readable "
    "by root only.\n"
    ".SH SEE ALSO\n"
    ".BR systemd.exec (5),\n"
    ".BR systemctl (1)\n";

}  // namespace

// Works character by character: ".a-b\c" becomes "\&.a\-b\ec". Escaping twice would print the
// escapes themselves, so callers pass raw text and add their own macros around the result.
std::string RoffEscape(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // A dot or quote at the start of a line would be read as a request; the zero-width "\&" in
    // front prevents that and prints nothing. The start of the text counts as a line start, since
    // the caller may place it there.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ManPage(const CLI::App& app, std::string_view version) {
  std::string page = ".TH VEXIL 1 \"\" \"Vexil " + RoffEscape(version) + "\" \"User Commands\"\n";
  page += ".SH NAME\nvexil \\- " + RoffEscape(app.get_description()) + "\n";
  page += ".SH SYNOPSIS\n.B vexil\n[\\fIglobal flags\\fR] \\fIcommand\\fR [\\fIflags\\fR]\n";
  page += kDescription;
  page += ".SH GLOBAL FLAGS\n" + Flags(app, true);
  page += ".SH COMMANDS\n";
  // The empty filter selects every declared command; the overload without an argument would return
  // only those parsed from a command line, which is none when just writing the page.
  for (const CLI::App* command : app.get_subcommands({})) {
    page += ".SS \"vexil " + RoffEscape(command->get_name()) + "\"\n" +
            RoffEscape(command->get_description()) + "\n" + Flags(*command, false);
  }
  page += kTail;
  return page;
}

}  // namespace cli
