#pragma once

#include <ostream>
#include <string>

#include "app/command.h"

namespace nubo::app {

// The application's own help: name, usage, commands and global options.
void PrintAppHelp(std::ostream& out, const App& app);

// One command's help; `fullName` is the command path as typed ("nubo auth tokens create").
void PrintCommandHelp(std::ostream& out, const Command& command, const std::string& fullName);

} // namespace nubo::app
