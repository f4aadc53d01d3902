#pragma once

#include <ostream>

#include "cli/io.h"
#include "cli/outcome.h"

namespace nubo::cli::commands {

// "nubo CLIent OS/ARCH" and the version, build time and commit rows.
void PrintVersion(std::ostream& out);

// The `version` command: PrintVersion on standard output; under --json the same facts as one object.
Outcome Version(IoContext& io);

} // namespace nubo::cli::commands
