#pragma once

#include "api/volume_records.h"
#include "cli/table.h"
#include "config/app_config.h"
#include "server/server.h"
#include "util/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::cli::commands {

// Persistent storage volumes.
struct Volumes {
  config::AppConfig c;
  server::Server s;
};

inline Volumes NewVolumes(config::AppConfig c, server::Server s) {
  return Volumes{std::move(c), std::move(s)};
}

namespace detail {

// A volume size text ("5G", "1T", "5e9") as whole gigabytes of 10^9 bytes; other amounts, such as
// "5Gi" or "1500M", are refused.
util::Result<std::uint64_t> parseVolumeSize(std::string_view size);

// The USAGE cell: "1.500G (15%)", "N/A" when `bytes` is -1.
std::string formatUsage(std::int64_t bytes, std::string_view percentage);

// The volume table, header first, one row per volume in the given order.
Table getVolumeTable(const std::vector<api::VolumeInfo>& volumes);

} // namespace detail

} // namespace nubo::cli::commands
