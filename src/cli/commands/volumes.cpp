/*
 * Turns volume records into what the user sees, a table or a JSON array, and reads the size texts
 * the commands work with. GetVolumeTable keeps the size as received and lets FormatUsage build the
 * usage cell, while EncodeVolumesJson copies each record into a VolumeJson with parsed numbers,
 * which the JsonFields list maps to keys. A gigabyte is 10^9 bytes here, not 2^30. The functions
 * keep no state between calls.
 */
#include "cli/commands/volumes.h"

#include <charconv>
#include <system_error>

#include <fmt/core.h>

#include "api/json_codec.h"
#include "util/quantity.h"

namespace nubo::cli::commands::detail {

namespace {

constexpr std::uint64_t kGigabyte = 1'000'000'000;

// A volume as `volumes list --json` writes it.
struct VolumeJson {
  std::string Id;
  std::string Name;
  util::Timestamp CreatedAt;
  std::string Project;
  std::optional<std::uint64_t> Size; // bytes
  std::optional<std::int64_t> UsageBytes;
  std::optional<double> UsagePercentage;
  std::vector<std::string> UsedBy;
};

// The whole text as a decimal number, or nothing.
std::optional<double> readNumber(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars skips no leading spaces and ignores the locale: "15.5" is read, while "15%" stops
  // at the percent sign and gives nothing, as does an empty text.
  if (error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

// The size text in bytes, or nothing when it is not a quantity of whole bytes.
std::optional<std::uint64_t> sizeInBytes(std::string_view size) {
  auto quantity = util::ParseQuantity(size);
  return quantity ? quantity->MultipleOf(1) : std::nullopt;
}

} // namespace
} // namespace nubo::cli::commands::detail

namespace nubo::api {
// Must stand before EncodeVolumesJson, whose EncodeJson call relies on it.
template <> struct JsonFields<cli::commands::detail::VolumeJson> {
  using Record = cli::commands::detail::VolumeJson;
  static constexpr auto kList = std::tuple{JsonKey("id", &Record::Id),
                                           JsonKey("name", &Record::Name),
                                           JsonKey("created_at", &Record::CreatedAt),
                                           JsonKey("project", &Record::Project),
                                           JsonKey("size", &Record::Size),
                                           JsonKey("usage_bytes", &Record::UsageBytes),
                                           JsonKey("usage_percentage", &Record::UsagePercentage),
                                           JsonKey("used_by", &Record::UsedBy)};
};
} // namespace nubo::api

namespace nubo::cli::commands::detail {

util::Result<std::uint64_t> ParseVolumeSize(std::string_view size) {
  auto quantity = util::ParseQuantity(size);
  if (!quantity) {
    return quantity.Err();
  }
  const auto gigabytes = quantity->MultipleOf(kGigabyte);
  // 1T is 1000 gigabytes; 1500M is one and a half and 5Gi is 5368709120 bytes, so neither divides
  // evenly.
  if (!gigabytes) {
    return util::Error(
        fmt::format("only multiples of gigabyte (10^9 bytes) are supported at the moment: {}", size));
  }
  return *gigabytes;
}

std::string FormatUsage(std::int64_t bytes, std::string_view percentage) {
  if (bytes == -1) {
    return "N/A";
  }
  std::string gigabytes = "0";
  if (bytes > 0) {
    // Integer rounding to the nearest megabyte (half up), so the three decimals are exact.
    const auto b = static_cast<std::uint64_t>(bytes);
    // 1499600000 bytes are 1499 whole megabytes with 600000 left over, which rounds up to 1500 and
    // prints as 1.500; 400000 bytes print as 0.000.
    const std::uint64_t megabytes = b / 1'000'000 + (b % 1'000'000 >= 500'000 ? 1 : 0);
    gigabytes = fmt::format("{}.{:03}", megabytes / 1000, megabytes % 1000);
  }
  return fmt::format("{}G ({}%)", gigabytes, percentage.empty() ? std::string_view("0") : percentage);
}

FailureText VolumeFailure(std::string_view verb, std::string_view name) {
  return FailureText{fmt::format("\nCannot {} volume '{}': ", verb, name), ".\n"};
}

Table GetVolumeTable(const std::vector<api::VolumeInfo>& volumes) {
  // With no volumes, this header row is the whole table.
  Table table = {{"PROJECT", "NAME", "CREATED AT", "SIZE", "USAGE", "USED BY"}};
  for (const auto& v : volumes) {
    std::string usedBy;
    for (std::size_t i = 0; i < v.UsedBy.size(); ++i) {
      usedBy += (i > 0 ? "," : "") + v.UsedBy[i];
    }
    table.push_back({v.Project, v.Name, FormatDateTime(v.CreatedAt), v.Size,
                     FormatUsage(v.UsageBytes, v.UsagePercentage), usedBy.empty() ? "<none>" : usedBy});
  }
  return table;
}

std::string EncodeVolumesJson(const std::vector<api::VolumeInfo>& volumes) {
  std::vector<VolumeJson> records;
  records.reserve(volumes.size());
  for (const api::VolumeInfo& v : volumes) {
    // Filled by position, so the order must follow the fields of VolumeJson; exchanging two
    // strings such as the id and the name would still compile. Only a usage of -1 becomes null, 0
    // stays 0.
    records.push_back({v.Id, v.Name, v.CreatedAt, v.Project, sizeInBytes(v.Size),
                       v.UsageBytes == -1 ? std::nullopt : std::optional(v.UsageBytes),
                       readNumber(v.UsagePercentage), v.UsedBy});
  }
  return api::EncodeJson(records);
}

} // namespace nubo::cli::commands::detail
