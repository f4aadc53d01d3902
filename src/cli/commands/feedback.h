#pragma once

#include <optional>
#include <string>

#include "cli/io.h"
#include "cli/outcome.h"
#include "config/app_config.h"
#include "server/server.h"
#include "util/result.h"

#include <utility>

namespace nubo::cli::commands {

// The texts given on the command line; each one missing is asked for. Under NUBO_NO_INPUT a
// standard input that is not a terminal stands in for a missing `message`.
struct FeedbackOptions {
  std::optional<std::string> message;  // --message: what happened, or the comments
  std::optional<std::string> expected; // --expected: what was expected to happen (bug reports)
};

// Bug reports and general feedback. Each handler prints its own messages and returns how it ended.
struct Feedback {
  config::AppConfig c;
  server::Server s;

  Outcome CreateBugReport(const FeedbackOptions& options, IoContext& io) const;
  Outcome CreateGeneralFeedback(const FeedbackOptions& options, IoContext& io) const;
};

inline Feedback NewFeedback(config::AppConfig c, server::Server s) {
  return Feedback{std::move(c), std::move(s)};
}

namespace detail {

// The build that sends a report: "linux/amd64 Version:v0.17.0 Build time:... Hash:...".
std::string ClientDescription();

} // namespace detail

} // namespace nubo::cli::commands
