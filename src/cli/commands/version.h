#pragma once

#include <ostream>

namespace nubo::cli::commands {

// "nubo CLIent OS/ARCH" and the version, build time and commit rows.
void PrintVersion(std::ostream& out);

} // namespace nubo::cli::commands
