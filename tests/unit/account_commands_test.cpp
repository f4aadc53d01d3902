// The pure parts of the bucket, balance and footprint commands.
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands/balance.h"
#include "cli/commands/buckets.h"
#include "cli/commands/footprint.h"

namespace nubo::cli::commands::detail {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Gigabytes are decimal and rounded to three places, while the percentage is truncated. For a
// limit of 500'000'000'000 one hundredth is 5'000'000'000, which goes 24 whole times into
// 123'456'789'012, so the text is "123.457G (24%)". The hundredth is itself a whole number, so
// limits under 100, negative ones included, give no percentage. The space after the G stays even
// then, and the comparison is exact.
TEST(FormatBucketUsage, GigabytesAndWholePercentOfTheLimit) {
  const struct {
    std::int64_t limit;
    std::int64_t used;
    std::string want;
  } cases[] = {
      {10'000'000'000, 1'500'000'000, "1.500G (15%)"},
      {-1, 1'234'000'000, "1.234G "},
      {-1, 0, "0.000G "},
      {10'000'000'000, 0, "0.000G (0%)"},
      {10'000'000'000, 10'000'000'000, "10.000G (100%)"},
      {10'000'000'000, 12'000'000'000, "12.000G (120%)"}, // over the limit
      {1'000, 999, "0.000G (99%)"},                       // truncated, not rounded
      {199, 150, "0.000G (150%)"},                        // limit / 100 truncates to 1
      {100, 1, "0.000G (1%)"},
      // Under 100 bytes there is no whole hundredth to divide by: no percentage, no crash.
      {99, 50, "0.000G "},
      {1, 1, "0.000G "},
      {0, 0, "0.000G "},
      {0, 2'500'000'000, "2.500G "},
      {-50, 10, "0.000G "},
      {500'000'000'000, 123'456'789'012, "123.457G (24%)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatBucketUsage(c.limit, c.used), c.want) << "limit " << c.limit << ", used " << c.used;
  }
}

// Rank 0 is shared by every product the table doesn't know, so such products sort ahead of the
// known ones instead of vanishing at the end. The match is on exact spelling: "Volumes" has rank 7
// but "volumes" has 0.
TEST(ProductRank, FixedOrderWithUnknownProductsFirst) {
  const struct {
    std::string product;
    int want;
  } cases[] = {
      {"Free container", 1}, {"Free bucket", 2}, {"Free volume", 3}, {"Containers", 4}, {"Jobs", 5},
      {"Buckets", 6},        {"Volumes", 7},     {"GPUs", 0},        {"volumes", 0},    {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProductRank(c.product), c.want) << c.product;
  }
}

// Needs a stable sort: two "Containers" entries have equal ranks and must come out as they went
// in.
TEST(SortBalanceDetails, ByRankKeepingTheOrderOfEqualRanks) {
  std::vector<api::BalanceDetails> details;
  for (const char* product : {"Volumes", "Containers", "Free container", "Other", "Containers", "Buckets"}) {
    api::BalanceDetails d;
    d.Product = product;
    // The name records the position before sorting, since the size is read before the push. That
    // is what tells "Containers#1" from "Containers#4" in the result.
    d.Name = std::to_string(details.size());
    details.push_back(d);
  }
  SortBalanceDetails(details);
  std::vector<std::string> got;
  for (const auto& d : details) {
    got.push_back(d.Product + "#" + d.Name);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Other#3", "Free container#2", "Containers#1", "Containers#4",
                                           "Buckets#5", "Volumes#0"}));
}

// The current time is passed in, so the expected windows are fixed numbers. With neither argument
// the window is the hour up to now; with only a start it ends at now. Equal ends are allowed and
// give an empty window.
TEST(ParsePeriod, WindowsAndRefusals) {
  const system_clock::time_point now{seconds(1'710'921'164)}; // 2024-03-20T07:52:44Z
  const struct {
    std::string start;
    std::string end;
    std::int64_t wantStart;
    std::int64_t wantEnd;
  } windows[] = {
      {"", "", 1'710'921'164 - 3600, 1'710'921'164},
      {"2024-03-20T06:00:00Z", "", 1'710'914'400, 1'710'921'164},
      {"2024-03-20T06:00:00Z", "2024-03-20T07:00:00Z", 1'710'914'400, 1'710'918'000},
      {"2024-03-20T08:00:00+02:00", "2024-03-20T06:30:00.5Z", 1'710'914'400, 1'710'916'200},
      {"2024-03-20T06:00:00Z", "2024-03-20T06:00:00Z", 1'710'914'400, 1'710'914'400},
  };
  for (const auto& c : windows) {
    auto period = ParsePeriod(c.start, c.end, now);
    ASSERT_TRUE(period.Ok()) << c.start << " " << c.end << ": " << period.Err().Message();
    // Compared in whole seconds, as the parsed time may be finer: an end of 06:30:00.5Z floors to
    // 1'710'916'200. Offsets are applied first, so 08:00:00+02:00 is the same start as 06:00:00Z.
    EXPECT_EQ(std::chrono::floor<seconds>(period->Start).time_since_epoch().count(), c.wantStart) << c.start;
    EXPECT_EQ(std::chrono::floor<seconds>(period->End).time_since_epoch().count(), c.wantEnd) << c.end;
  }

  const struct {
    std::string start;
    std::string end;
    std::string want;
  } refused[] = {
      {"", "2024-03-20T07:00:00Z", "incorrect arguments, please provide a start timestamp"},
      {"2024-03-20", "", "cannot parse \"start\" argument, not a valid timestamp format"},
      {"yesterday", "2024-03-20T07:00:00Z", "cannot parse \"start\" argument, not a valid timestamp format"},
      {"2024-03-20T06:00:00Z", "2024-03-20 07:00:00",
       "cannot parse \"end\" argument, not a valid timestamp format"},
      {"2024-03-20T07:00:01Z", "2024-03-20T07:00:00Z", "\"start\" cannot be after \"end\""},
  };
  // An end without a start is refused rather than paired with a default. A date alone, or a time
  // with a space for the "T" and no zone, is a format error, and a start one second past the end
  // is an order error.
  for (const auto& c : refused) {
    auto period = ParsePeriod(c.start, c.end, now);
    ASSERT_FALSE(period.Ok()) << c.start << " " << c.end;
    EXPECT_EQ(period.Err().Message(), c.want) << c.start << " " << c.end;
  }
}

// Default metrics must still print something, and the leading newline and the tab are part of the
// expected text.
TEST(PrintFootprint, NothingToShowGivesTheHint) {
  std::ostringstream out;
  PrintFootprint(out, api::FootprintMetrics{});
  EXPECT_EQ(out.str(), "\nNo data to be shown, try a different time range, see:\n\tnubo footprint --help\n");
}

} // namespace
} // namespace nubo::cli::commands::detail
