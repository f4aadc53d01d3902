#pragma once

#include "config/app_config.h"
#include "server/server.h"

#include <utility>

namespace nubo::cli::commands {

// Authentication and deploy-token commands.
struct Auth {
  config::AppConfig c;
  server::Server s;
};

inline Auth NewAuth(config::AppConfig c, server::Server s) { return Auth{std::move(c), std::move(s)}; }

} // namespace nubo::cli::commands
