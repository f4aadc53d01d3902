#include "cli/commands/volumes.h"

#include <cstdint>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace nubo::cli::commands::detail {
namespace {

TEST(ParseVolumeSize, WholeGigabytesOnly) {
  const struct {
    std::string text;
    std::uint64_t want;
  } accepted[] = {
      {"5G", 5}, {"1T", 1000}, {"5e9", 5}, {"5000000000", 5}, {"2000M", 2}, {"0.5T", 500}, {"0", 0},
  };
  for (const auto& c : accepted) {
    const auto size = ParseVolumeSize(c.text);
    ASSERT_TRUE(size.Ok()) << c.text << ": " << size.Err().Message();
    EXPECT_EQ(*size, c.want) << c.text;
  }

  const struct {
    std::string text;
    std::string want;
  } refused[] = {
      {"5Gi", "only multiples of gigabyte (10^9 bytes) are supported at the moment: 5Gi"},
      {"1500M", "only multiples of gigabyte (10^9 bytes) are supported at the moment: 1500M"},
      {"1.5G", "only multiples of gigabyte (10^9 bytes) are supported at the moment: 1.5G"},
      {"5GB", "invalid quantity \"5GB\": unknown suffix \"GB\""},
      {"", "invalid quantity \"\": expected a number"},
  };
  for (const auto& c : refused) {
    const auto size = ParseVolumeSize(c.text);
    ASSERT_FALSE(size.Ok()) << c.text;
    EXPECT_EQ(size.Err().Message(), c.want) << c.text;
  }
}

TEST(FormatUsage, GigabytesWithThreeDecimalsAndPercentage) {
  const struct {
    std::int64_t bytes;
    std::string percentage;
    std::string want;
  } cases[] = {
      {-1, "15", "N/A"},
      {0, "", "0G (0%)"},
      {-5, "3", "0G (3%)"},
      {1'500'000'000, "15", "1.500G (15%)"},
      {123'456'789'012, "42.5", "123.457G (42.5%)"},
      {999'500'000, "", "1.000G (0%)"},
      {499'999, "", "0.000G (0%)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatUsage(c.bytes, c.percentage), c.want) << c.bytes << " " << c.percentage;
  }
}

TEST(GetVolumeTable, OneRowPerVolumeInOrder) {
  api::VolumeInfo used;
  used.Project = "shop";
  used.Name = "db-data";
  used.CreatedAt = util::Timestamp::FromUnix(1710921164);
  used.Size = "5G";
  used.UsageBytes = 1'500'000'000;
  used.UsagePercentage = "30";
  used.UsedBy = {"db", "backup"};
  api::VolumeInfo idle;
  idle.Project = "blog";
  idle.Name = "uploads";
  idle.Size = "1G";
  idle.UsageBytes = -1;

  const Table want = {
      {"PROJECT", "NAME", "CREATED AT", "SIZE", "USAGE", "USED BY"},
      {"shop", "db-data", FormatDateTime(used.CreatedAt), "5G", "1.500G (30%)", "db,backup"},
      {"blog", "uploads", "", "1G", "N/A", "<none>"},
  };
  EXPECT_EQ(GetVolumeTable({used, idle}), want);
  EXPECT_EQ(GetVolumeTable({}), Table{want.front()});
}

} // namespace
} // namespace nubo::cli::commands::detail
