#pragma once

#include <cstdint>
#include <vector>

#include "api/service_records.h"
#include "store/services.h"

namespace nubo::platform {

// Every running replica writes one line each kLogInterval from its service's creation on. The lines
// are a pure function of the service and the time, so that answers are deterministic and nothing
// has to be written while no one asks.
inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kLogInterval = 2 * kNanosPerSecond;

struct LogQuery {
  std::int64_t from = 0; // nanoseconds since the epoch, inclusive
  std::int64_t to = 0;   // inclusive
  std::uint64_t limit = 0;
  std::string replica; // empty for every replica
};

// The last `limit` lines of `services` within the window, oldest first (ties in replica order).
std::vector<api::ServiceLog> SyntheticLogs(const std::vector<ServiceRow>& services, const LogQuery& query);

} // namespace nubo::platform
