#pragma once

#include "config/app_config.h"
#include "server/server.h"

#include <utility>

namespace nubo::cli::commands {

// apply, destroy, list, ps, logs and exec.
struct Deployments {
  config::AppConfig c;
  server::Server s;
};

inline Deployments NewDeployments(config::AppConfig c, server::Server s) {
  return Deployments{std::move(c), std::move(s)};
}

} // namespace nubo::cli::commands
