#pragma once

#include "config/app_config.h"
#include "server/server.h"

#include <utility>

namespace nubo::cli::commands {

// Object-storage buckets. Holds the address of the one API handle, not a copy.
struct BucketsCommand {
  server::Server* s = nullptr;
};

} // namespace nubo::cli::commands
