#pragma once

#include <string>

#include "cli/io.h"
#include "cli/outcome.h"
#include "config/app_config.h"
#include "server/server.h"
#include "util/result.h"

#include <utility>

namespace nubo::cli::commands {

// Bug reports and general feedback. Each handler prints its own messages and returns how it ended.
struct Feedback {
  config::AppConfig c;
  server::Server s;

  Outcome CreateBugReport(IoContext& io) const;
  Outcome CreateGeneralFeedback(IoContext& io) const;
};

inline Feedback NewFeedback(config::AppConfig c, server::Server s) {
  return Feedback{std::move(c), std::move(s)};
}

namespace detail {

// The build that sends a report: "linux/amd64 Version:v0.17.0 Build time:... Hash:...".
std::string ClientDescription();

} // namespace detail

} // namespace nubo::cli::commands
