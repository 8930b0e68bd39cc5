#pragma once
// Runs a program found on the search path and waits for it without blocking the loop: the
// program's output goes into a pipe that the loop reads until the program ends.
#include <string>
#include <vector>

#include "platform/asio.h"

namespace tun {

// Success when the program exits with status 0. A program that cannot be started gives the
// system's error; a non-zero status gives Errc::kExitStatus ("exit status 2"), and what the
// program printed is logged first.
platform::Task<std::error_code> RunCommand(std::vector<std::string> argv);

// The same, but what the program printed (standard output and error together, at most 4 KiB)
// goes to `output` whatever the outcome, and nothing is logged.
platform::Task<std::error_code> RunCommandOutput(std::vector<std::string> argv, std::string& output);

}  // namespace tun
