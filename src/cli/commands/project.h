#pragma once

#include "config/app_config.h"
#include "server/server.h"

#include <utility>

namespace nubo::cli::commands {

// Projects.
struct Projects {
  config::AppConfig c;
  server::Server s;
};

inline Projects NewProjects(config::AppConfig c, server::Server s) {
  return Projects{std::move(c), std::move(s)};
}

} // namespace nubo::cli::commands
