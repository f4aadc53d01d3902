#pragma once

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "api/config_records.h"
#include "cli/io.h"
#include "cli/outcome.h"
#include "cli/table.h"
#include "config/app_config.h"
#include "server/server.h"
#include "util/result.h"

namespace nubo::cli::commands {

// The API path suffixes that tell configs and secrets apart.
inline constexpr const char* kConfigsEndpoint = "/configs";
inline constexpr const char* kSecretsEndpoint = "/secrets";

// The parsed command line of a configs or secrets command.
struct StoreOptions {
  std::vector<std::string> args;
  std::string project;
  bool projectSet = false; // given at all, even as ""
};

// Configs and secrets: one record, told apart by the API path suffix (`endpoint`). Each handler prints
// its own messages and returns how the command ended; a failure is told as "Cannot perform command".
struct Config {
  config::AppConfig appConfig;
  server::Server server;

  // `args`: the name, then a file path or "-" for standard input.
  Outcome Create(const std::string& endpoint, const StoreOptions& options, IoContext& io) const;
  // An empty `project` is sent as is: the platform decides what it means.
  Outcome List(const std::string& endpoint, const std::string& project, IoContext& io) const;
  // `args`: the names to remove, in order.
  Outcome Remove(const std::string& endpoint, const StoreOptions& options, IoContext& io) const;
};

inline Config NewConfig(config::AppConfig c, server::Server s) { return Config{std::move(c), std::move(s)}; }

// The rows of the configs and secrets tables, header first.
Table FormatConfigsTable(const std::vector<api::ConfigInfo>& items);

// The bytes of `path`, made absolute against the working directory, or all of `in` for "-".
util::Result<std::string> ReadFile(const std::string& path, std::istream& in);

} // namespace nubo::cli::commands
