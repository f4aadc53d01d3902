#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "api/footprint_records.h"
#include "cli/io.h"
#include "cli/outcome.h"
#include "config/app_config.h"
#include "server/server.h"
#include "util/result.h"

#include <utility>

namespace nubo::cli::commands {

struct FootprintOptions {
  std::string start;    // RFC 3339; both empty: the last hour
  std::string end;      // RFC 3339; empty: now
  std::string format;   // "json" prints the account's metrics as JSON; anything else a table
  bool history = false; // every measurement instead of one average per service
};

// Energy and carbon footprint. Each handler prints its own messages and returns how it ended.
struct FootprintCommands {
  server::Server s;

  Outcome Account(const std::string& accountId, const FootprintOptions& options, IoContext& io) const;
  // Always a table, whatever the format.
  Outcome Project(const std::string& name, const FootprintOptions& options, IoContext& io) const;
};

namespace detail {

// The window the user asked for, measured against `now`.
util::Result<server::Period> ParsePeriod(const std::string& start, const std::string& end,
                                         std::chrono::system_clock::time_point now);

// The footprint table sorted by project, service and time, then the reference line; a hint
// instead when there is nothing to show.
void PrintFootprint(std::ostream& out, api::FootprintMetrics metrics, bool bold = true);

} // namespace detail

} // namespace nubo::cli::commands
