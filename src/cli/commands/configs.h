#pragma once

#include "config/app_config.h"
#include "server/server.h"

#include <utility>

namespace nubo::cli::commands {

// Configs and secrets: one record, told apart by the API path suffix.
struct Config {
  config::AppConfig appConfig;
  server::Server server;
};

inline Config NewConfig(config::AppConfig c, server::Server s) { return Config{std::move(c), std::move(s)}; }

} // namespace nubo::cli::commands
