#pragma once

#include "config/app_config.h"
#include "server/server.h"

#include <utility>

namespace nubo::cli::commands {

// Persistent storage volumes.
struct Volumes {
  config::AppConfig c;
  server::Server s;
};

inline Volumes NewVolumes(config::AppConfig c, server::Server s) {
  return Volumes{std::move(c), std::move(s)};
}

} // namespace nubo::cli::commands
