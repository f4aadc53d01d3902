#pragma once

#include "config/app_config.h"
#include "server/server.h"

#include <utility>

namespace nubo::cli::commands {

// Bug reports and general feedback.
struct Feedback {
  config::AppConfig c;
  server::Server s;
};

inline Feedback NewFeedback(config::AppConfig c, server::Server s) {
  return Feedback{std::move(c), std::move(s)};
}

} // namespace nubo::cli::commands
