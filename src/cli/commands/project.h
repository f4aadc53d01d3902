#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/io.h"
#include "cli/outcome.h"
#include "config/app_config.h"
#include "server/server.h"
#include "util/result.h"

namespace nubo::cli::commands {

// Projects. Each handler prints its own messages and returns how it ended.
struct Projects {
  config::AppConfig c;
  server::Server s;

  // `args` are the command's positional arguments: the first, when there is one, is the name;
  // otherwise it is asked for.
  Outcome Create(const std::vector<std::string>& args, IoContext& io) const;
  Outcome List(IoContext& io) const;
};

inline Projects NewProjects(config::AppConfig c, server::Server s) {
  return Projects{std::move(c), std::move(s)};
}

} // namespace nubo::cli::commands
