#pragma once

#include "app/command.h"
#include "cli/commands/auth.h"
#include "cli/commands/balance.h"
#include "cli/commands/buckets.h"
#include "cli/commands/configs.h"
#include "cli/commands/deployments.h"
#include "cli/commands/feedback.h"
#include "cli/commands/footprint.h"
#include "cli/commands/project.h"
#include "cli/commands/volumes.h"
#include "server/transport/http_client.h"

namespace nubo::app {

// Everything the command tree binds its actions to; lives for the whole run.
struct Handlers {
  config::AppConfig appConfig;
  server::Server server;
  cli::commands::Auth auth;
  cli::commands::Balance balance;
  cli::commands::BucketsCommand buckets;
  cli::commands::Config config;
  cli::commands::Deployments deployments;
  cli::commands::Feedback feedback;
  cli::commands::FootprintCommands footprint;
  cli::commands::Projects projects;
  cli::commands::Volumes volumes;
  server::HttpTimeouts httpTimeouts; // also bound the upgrade's downloads
  bool upgraded = false;             // set by the upgrade command
  Action validateAuth;               // guard of the guarded commands
};

// One record per command group, each with its own copies (buckets holds the one `server`).
Handlers NewHandlers(config::AppConfig appConfig, server::Server server);

// The application with its 17 top-level commands, not yet sorted.
App NewApp(Handlers& handlers);

// Sorts commands by name (letters case-insensitively first, exactly second), each command's flags
// the same way, recursively.
void Sort(std::vector<Command>& commands);

} // namespace nubo::app
