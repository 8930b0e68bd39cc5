/*
 * Creates the shell with its name, version and usage, binds the two global flags to it, then
 * passes it by reference to one declaring function per command.
 */
#include "cli/vexil/app.h"

#include <CLI/CLI.hpp>

#include "cli/vexil/commands.h"
#include "cli/vexil/flags.h"

namespace cli {

std::unique_ptr<Shell> NewApp() {
  auto shell = std::make_unique<Shell>(kAppName, kAppVersion, kAppUsage);
  // A reference, since the flags are bound to the shell's own record; a local copy would end with
  // this function.
  GlobalFlags& globals = shell->Globals();
  AddBool(shell->App(), "debug", "d", globals.debug, "Enable debug");
  AddString(shell->App(), "listen", "l", globals.debugAddress, "Listen address for debug")
      ->capture_default_str();

  // The commands, one call each, in the order of the help page.
  DeclareServer(*shell);
  DeclareServers(*shell);
  DeclareClient(*shell);
  DeclareTunnel(*shell);
  DeclareTproxy(*shell);
  DeclareVPN(*shell);
  DeclareStreamServer(*shell);
  DeclareStreamServers(*shell);
  DeclareStreamClient(*shell);
  DeclareSSServer(*shell);
  DeclareSSServers(*shell);
  DeclareSSClient(*shell);
  DeclareSocks5(*shell);
  DeclareRelay(*shell);
  DeclareRelays(*shell);
  DeclareQR(*shell);
  DeclareSocks5ToHTTP(*shell);
  DeclareSystemProxy(*shell);
  return shell;
}

}  // namespace cli
