#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "api/json_fields.h"

namespace nubo::api {

// The signed release manifest: what the release's signing key vouches for.
struct ReleaseManifest {
  std::string Version;
  std::string Commit;
  std::string BuildTime;  // as in the release descriptor
  std::string Archive;    // file name beside the manifest
  std::string Sha256;     // of the archive, lower-case hex
  std::uint64_t Size = 0; // of the archive, in bytes
};

template <> struct JsonFields<ReleaseManifest> {
  static constexpr auto kList = std::tuple{
      JsonKey("version", &ReleaseManifest::Version),      JsonKey("commit", &ReleaseManifest::Commit),
      JsonKey("build_time", &ReleaseManifest::BuildTime), JsonKey("archive", &ReleaseManifest::Archive),
      JsonKey("sha256", &ReleaseManifest::Sha256),        JsonKey("size", &ReleaseManifest::Size)};
};

} // namespace nubo::api
