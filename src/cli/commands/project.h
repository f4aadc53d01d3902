#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/io.h"
#include "cli/outcome.h"
#include "config/app_config.h"
#include "server/server.h"
#include "util/result.h"

namespace nubo::cli::commands {

// `projects create`: what is not given here is asked for (under NUBO_NO_INPUT the optional
// description and default question are not asked: no description, not the default).
struct CreateProjectOptions {
  std::vector<std::string> args; // the first, when there is one, is the name
  std::string account;           // --account; empty: the stored one, else asked for
  std::optional<std::string> description;
  std::optional<bool> makeDefault; // --default, or --default=false
};

// Projects. Each handler prints its own messages and returns how it ended.
struct Projects {
  config::AppConfig c;
  server::Server s;

  Outcome Create(const CreateProjectOptions& options, IoContext& io) const;
  Outcome List(IoContext& io) const;
};

inline Projects NewProjects(config::AppConfig c, server::Server s) {
  return Projects{std::move(c), std::move(s)};
}

} // namespace nubo::cli::commands
