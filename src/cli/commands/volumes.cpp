#include "cli/commands/volumes.h"

#include <fmt/core.h>

#include "util/quantity.h"

namespace nubo::cli::commands::detail {

namespace {
constexpr std::uint64_t kGigabyte = 1'000'000'000;
} // namespace

util::Result<std::uint64_t> ParseVolumeSize(std::string_view size) {
  auto quantity = util::ParseQuantity(size);
  if (!quantity) {
    return quantity.Err();
  }
  const auto gigabytes = quantity->MultipleOf(kGigabyte);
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
    const std::uint64_t megabytes = b / 1'000'000 + (b % 1'000'000 >= 500'000 ? 1 : 0);
    gigabytes = fmt::format("{}.{:03}", megabytes / 1000, megabytes % 1000);
  }
  return fmt::format("{}G ({}%)", gigabytes, percentage.empty() ? std::string_view("0") : percentage);
}

FailureText VolumeFailure(std::string_view verb, std::string_view name) {
  return FailureText{fmt::format("\nCannot {} volume '{}': ", verb, name), ".\n"};
}

Table GetVolumeTable(const std::vector<api::VolumeInfo>& volumes) {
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

} // namespace nubo::cli::commands::detail
