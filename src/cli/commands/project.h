#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/io.h"
#include "config/app_config.h"
#include "server/server.h"
#include "util/result.h"

namespace nubo::cli::commands {

// Projects. Each handler reports its own failures; a returned error only tells the caller the
// command failed.
struct Projects {
  config::AppConfig c;
  server::Server s;

  // `args` are the command's positional arguments: the first, when there is one, is the name;
  // otherwise it is asked for.
  util::Status Create(const std::vector<std::string>& args, IoContext& io) const;
  util::Status List(IoContext& io) const;
};

inline Projects NewProjects(config::AppConfig c, server::Server s) {
  return Projects{std::move(c), std::move(s)};
}

} // namespace nubo::cli::commands
