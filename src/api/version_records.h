#pragma once

#include <string>
#include <tuple>

#include "api/json_fields.h"

namespace nubo::api {

// The release descriptor latest.json: the newest build, not wrapped in an envelope.
struct VersionInfo {
  std::string Version;
  std::string Commit;
  std::string BuildTime; // 2025-11-13T09:43:20, UTC, no zone
};

template <> struct JsonFields<VersionInfo> {
  static constexpr auto kList =
      std::tuple{JsonKey("version", &VersionInfo::Version), JsonKey("commit", &VersionInfo::Commit),
                 JsonKey("build_time", &VersionInfo::BuildTime)};
};

} // namespace nubo::api
