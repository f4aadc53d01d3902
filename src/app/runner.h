#pragma once

#include <string>
#include <vector>

#include "app/command.h"

namespace nubo::app {

// Runs the command that `args` (the words after the program name) select: parses each level's
// flags; then, once an action is to run, its command's precheck, each level's guard from the root
// down, and the action. Help, usage errors and unknown commands are reported here without any
// guard, so they need no login; the outcome's error is left to the caller to print.
Outcome Run(const App& app, const std::vector<std::string>& args, cli::IoContext& io);

// The unknown-command message on standard error.
Outcome CommandNotFound(const std::string& name, cli::IoContext& io);

} // namespace nubo::app
