#pragma once

#include "api/volume_records.h"
#include "cli/io.h"
#include "cli/outcome.h"
#include "cli/steps.h"
#include "cli/table.h"
#include "config/app_config.h"
#include "server/server.h"
#include "util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::cli::commands {

// Volume sizes the commands accept, in gigabytes; the platform refuses any other.
inline constexpr std::uint64_t kMinVolumeSizeGB = 1;
inline constexpr std::uint64_t kMaxVolumeSizeGB = 100;

struct CreateVolumeOptions {
  std::optional<std::string> name; // the first argument; asked for when absent
  std::string project;
  bool projectSet = false;           // else the default project is used
  std::optional<std::uint64_t> size; // asked for when absent
};

struct DestroyVolumeOptions {
  std::optional<std::string> name;
  std::string project;
  bool projectSet = false;
  bool force = false; // no confirmation asked
};

struct ListVolumesOptions {
  std::string project; // empty: every volume of the account
};

struct ResizeVolumeOptions {
  std::optional<std::string> name;
  std::string project;
  bool projectSet = false;
  std::optional<std::uint64_t> size;
};

// Persistent storage volumes: create, destroy, list and resize. Each handler prints its own messages
// and returns how the command ended.
struct Volumes {
  config::AppConfig c;
  server::Server s;

  Outcome Create(const CreateVolumeOptions& options, IoContext& io) const;
  // Fails without deleting anything when the user does not confirm.
  Outcome Destroy(const DestroyVolumeOptions& options, IoContext& io) const;
  Outcome List(const ListVolumesOptions& options, IoContext& io) const;
  // Only growing is allowed: the new size must exceed the current one.
  Outcome Resize(const ResizeVolumeOptions& options, IoContext& io) const;
};

inline Volumes NewVolumes(config::AppConfig c, server::Server s) {
  return Volumes{std::move(c), std::move(s)};
}

namespace detail {

// A volume size text ("5G", "1T", "5e9") as whole gigabytes of 10^9 bytes; other amounts, such as
// "5Gi" or "1500M", are refused.
util::Result<std::uint64_t> ParseVolumeSize(std::string_view size);

// The USAGE cell: "1.500G (15%)", "N/A" when `bytes` is -1.
std::string FormatUsage(std::int64_t bytes, std::string_view percentage);

// What a failed creation or resize ("create", "resize") of volume `name` prints.
FailureText VolumeFailure(std::string_view verb, std::string_view name);

// The volume table, header first, one row per volume in the given order.
Table GetVolumeTable(const std::vector<api::VolumeInfo>& volumes);

// The volumes as a JSON array of the platform's records, with the texts that hold figures turned
// into numbers: "size" in bytes, "usage_percentage" as a number; a figure the platform does not
// have ("usage_bytes" -1, an empty percentage) or that cannot be read is null.
std::string EncodeVolumesJson(const std::vector<api::VolumeInfo>& volumes);

} // namespace detail

} // namespace nubo::cli::commands
