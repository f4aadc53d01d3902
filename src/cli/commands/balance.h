#pragma once

#include "config/app_config.h"
#include "server/server.h"

#include <utility>

namespace nubo::cli::commands {

// Billing balance and promo codes.
struct Balance {
  config::AppConfig appConfig;
  server::Server server;
};

inline Balance NewBalance(config::AppConfig c, server::Server s) {
  return Balance{std::move(c), std::move(s)};
}

} // namespace nubo::cli::commands
