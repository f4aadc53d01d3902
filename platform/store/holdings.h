#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/database.h"

namespace nubo::platform {

// One billable thing an account owns. Balance and footprint are computed from these alone, so a new
// kind of resource joins both by being listed here.
struct Holding {
  enum class Kind { kVolume, kBucket, kService };
  Kind kind;
  std::string project; // empty for buckets, which belong to the account
  std::string name;
  std::int64_t sizeGB = 0;   // volumes only
  std::int64_t replicas = 0; // services only
  std::int64_t createdAt = 0;
};

// What the account owns, in a fixed order (kind, project, name); only one project's when
// `projectId` is not empty.
util::Result<std::vector<Holding>> ListHoldings(Database::Session& session, const std::string& accountId,
                                                const std::string& projectId = "");

} // namespace nubo::platform
