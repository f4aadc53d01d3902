/*
 * Holds the volume records: three request payloads and the description of an existing volume, each
 * with the list that maps its JSON keys to members. The payloads state sizes as unsigned numbers
 * of gigabytes, while the description has a quantity text and a signed byte count, so a size can't
 * be copied from one to the other without conversion.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "api/json_fields.h"
#include "util/rfc3339.h"

namespace nubo::api {

// Also creates buckets, with an empty Project and a zero Size.
struct CreateVolumePayload {
  std::string Name;
  std::string Project;
  // The unit is decimal: 10 means 10,000,000,000 bytes, not the 10,737,418,240 of 10 GiB.
  std::uint64_t Size = 0; // whole gigabytes (10^9 bytes)
};

template <> struct JsonFields<CreateVolumePayload> {
  static constexpr auto kList = std::tuple{JsonKey("name", &CreateVolumePayload::Name),
                                           JsonKey("project", &CreateVolumePayload::Project),
                                           JsonKey("size", &CreateVolumePayload::Size)};
};

struct DestroyVolumePayload {
  std::string Name;
  std::string Project;
};

template <> struct JsonFields<DestroyVolumePayload> {
  static constexpr auto kList = std::tuple{JsonKey("name", &DestroyVolumePayload::Name),
                                           JsonKey("project", &DestroyVolumePayload::Project)};
};

struct ResizeVolumePayload {
  std::string Name;
  std::string Project;
  std::uint64_t RequestedSize = 0; // whole gigabytes
};

// The new size goes under "requested_size", unlike the "size" of CreateVolumePayload.
template <> struct JsonFields<ResizeVolumePayload> {
  static constexpr auto kList = std::tuple{JsonKey("name", &ResizeVolumePayload::Name),
                                           JsonKey("project", &ResizeVolumePayload::Project),
                                           JsonKey("requested_size", &ResizeVolumePayload::RequestedSize)};
};

struct VolumeInfo {
  std::string Id;
  std::string Name;
  util::Timestamp CreatedAt;
  std::string Project;
  std::string Size;            // a quantity text such as "10G"
  // Signed so that it can hold -1. Test for a negative value before formatting or adding it up;
  // the default 0 reads as an empty volume, not as a missing figure.
  std::int64_t UsageBytes = 0; // -1 when the platform has no figure
  // Kept as text, so code that needs a number has to handle the empty case before parsing.
  std::string UsagePercentage; // without the percent sign; may be empty
  std::vector<std::string> UsedBy;
};

template <> struct JsonFields<VolumeInfo> {
  static constexpr auto kList = std::tuple{JsonKey("id", &VolumeInfo::Id),
                                           JsonKey("name", &VolumeInfo::Name),
                                           JsonKey("created_at", &VolumeInfo::CreatedAt),
                                           JsonKey("project", &VolumeInfo::Project),
                                           JsonKey("size", &VolumeInfo::Size),
                                           JsonKey("usage_bytes", &VolumeInfo::UsageBytes),
                                           JsonKey("usage_percentage", &VolumeInfo::UsagePercentage),
                                           JsonKey("used_by", &VolumeInfo::UsedBy)};
};

} // namespace nubo::api
