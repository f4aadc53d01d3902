#pragma once

#include <chrono>
#include <string>

#include "server/server.h"
#include "util/result.h"

namespace nubo::cli {

// The window from the RFC 3339 `start` (not empty) to `end`, or to `now` when `end` is empty, with
// the commands' texts for a start or end that does not parse and for a start after the end.
util::Result<server::Period> ParseTimeWindow(const std::string& start, const std::string& end,
                                             std::chrono::system_clock::time_point now);

} // namespace nubo::cli
