#pragma once

#include <string>
#include <vector>

#include "cli/io.h"

namespace nubo::app {

// The whole run of the client on `argv` (program name first): start-up, one command, the error
// line, the new-version notice. Returns the exit status; only the caller ends the process.
int Main(const std::vector<std::string>& argv, cli::IoContext& io);

} // namespace nubo::app
