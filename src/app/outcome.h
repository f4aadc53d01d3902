#pragma once

#include "cli/outcome.h"

namespace nubo::app {

// Handlers and the framework end the same way.
using cli::kExitFailure;
using cli::kExitSuccess;
using cli::kExitUsage;
using cli::Outcome;

} // namespace nubo::app
