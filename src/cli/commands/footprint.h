#pragma once

#include "config/app_config.h"
#include "server/server.h"

#include <utility>

namespace nubo::cli::commands {

// Energy and carbon footprint.
struct FootprintCommands {
  server::Server s;
};

} // namespace nubo::cli::commands
