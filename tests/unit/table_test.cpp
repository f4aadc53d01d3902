/*
 * Checks the text helpers behind the command output: padded tables, short durations, elapsed time,
 * local dates, fixed-width rows and the version text. Most tests run a list of inputs against
 * exact strings, trailing spaces included. Date formatting depends on the process-wide time zone,
 * so a scope guard switches it and restores it afterwards.
 */
#include "cli/table.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/commands/version.h"
#include "config/build_settings.h"
#include "util/utf8.h"

namespace nubo::cli {
namespace {

// Sets TZ for the lifetime of the guard and puts the previous value back.
class ScopedTimeZone {
public:
  explicit ScopedTimeZone(const char* zone) {
    const char* saved = std::getenv("TZ");
    if (saved != nullptr) {
      // Copied at once, because the `setenv` below may invalidate the pointer that `getenv`
      // returned.
      saved_ = saved;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    // An unset variable has to be unset again; setting it to an empty string would be a different
    // state.
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore the old zone a second time, possibly while another guard is active.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
  // Empty when TZ was not set at all.
  std::optional<std::string> saved_;
};

// U+202E as UTF-8, spelled out so that no bidirectional control sits in the source.
std::string rightToLeftOverride() {
  std::string text;
  util::AppendUtf8(text, 0x202E);
  return text;
}

// Leaves the bold argument at its default, which the escapes in the expected texts show to be on.
std::string printed(const Table& data) {
  std::ostringstream out;
  PrintTabularData(out, data);
  return out.str();
}

TEST(PrintTabularData, BoldHeaderAndColumnsPaddedToWidestCellPlusTwo) {
  // "TOTAL (€)" is 11 bytes but 9 code points: its column is 13 wide and it gets 4 spaces.
  const Table data = {{"NAME", "TOTAL (€)"}, {"web", "12.50"}, {"database"}};
  // "database" has 8 characters, so the first column is 10 wide. The last column is padded too,
  // but a short row simply ends, without blanks for its missing cell.
  EXPECT_EQ(printed(data), "\x1b[1mNAME      \x1b[0m\x1b[1mTOTAL (€)    \x1b[0m\n"
                           "web       12.50        \n"
                           "database  \n");
}

TEST(PrintTabularData, WithoutBoldTheHeaderIsPlainText) {
  std::ostringstream out;
  PrintTabularData(out, {{"NAME", "SIZE"}, {"web", "1"}}, false);
  EXPECT_EQ(out.str(), "NAME  SIZE  \nweb   1     \n");
}

// Column width is the largest byte length plus two, while padding counts characters. A two-byte
// "é" makes its column 4 wide and is followed by 3 spaces. Control characters are measured as
// shown: "x^[[2J" has 6 characters, which makes that column 8 wide. A table without rows prints
// nothing, not even a line break.
TEST(PrintTabularData, EdgeShapes) {
  const struct {
    const char* name;
    Table data;
    std::string want;
  } cases[] = {
      {"header only", {{"ID", "SIZE"}}, "\x1b[1mID  \x1b[0m\x1b[1mSIZE  \x1b[0m\n"},
      {"four-byte column is six wide", {{"A"}, {"abcd"}}, "\x1b[1mA     \x1b[0m\nabcd  \n"},
      {"empty cells", {{"A", "B"}, {"", ""}}, "\x1b[1mA  \x1b[0m\x1b[1mB  \x1b[0m\n      \n"},
      {"no rows at all", {}, ""},
      {"row longer than the header keeps its extra cell",
       {{"A"}, {"x", "yy"}},
       "\x1b[1mA  \x1b[0m\nx  yy  \n"},
      // A stray byte counts as one character, so the column stays aligned.
      {"invalid UTF-8", {{"A"}, {"\xff"}, {"é"}}, "\x1b[1mA   \x1b[0m\n\xff   \né   \n"},
      // Controls are shown, on the cell's one line, and the column is as wide as what is shown.
      {"controls shown and measured so",
       {{"A", "B"}, {"x\x1b[2J", "1"}, {"a\nb", "2"}},
       "\x1b[1mA       \x1b[0m\x1b[1mB  \x1b[0m\nx^[[2J  1  \na^Jb    2  \n"},
      {"C1 and bidi controls shown as U+FFFD",
       {{"A"},
        {"\x9b"
         "1m"},
        {rightToLeftOverride() + "x"}},
       "\x1b[1mA      \x1b[0m\n\xEF\xBF\xBD"
       "1m    \n\xEF\xBF\xBDx     \n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printed(c.data), c.want) << c.name;
  }
}

// Units are cut, not rounded: 1999 ms is "1s". Zero units are skipped, so 24 h 5 min reads "1d5m"
// and 72 h 4 s reads "3d4s". Durations of 999'999 ns either side of zero give "0s", but 500 ms, -1
// ms and -90 s give an empty string.
TEST(ParseDuration, FirstTwoNonZeroUnits) {
  using namespace std::chrono;
  using namespace std::chrono_literals;
  const struct {
    nanoseconds d;
    std::string want;
  } cases[] = {
      {0ns, "0s"},
      {999'999ns, "0s"},
      {-999'999ns, "0s"},
      {500ms, ""},
      {-1ms, ""},
      {-90s, ""},
      {1999ms, "1s"},
      {45s, "45s"},
      {90s, "1m30s"},
      {72h, "3d"},
      {72h + 4s, "3d4s"},
      {26h + 5min, "1d2h"},
      {24h + 5min, "1d5m"},
      {2h + 30min + 15s, "2h30m"},
      {59min + 59s + 999ms, "59m59s"},
      {nanoseconds::max(), "106751d23h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDuration(c.d), c.want) << c.d.count() << "ns";
  }
}

TEST(ElapsedSince, ExactAndSaturating) {
  using namespace std::chrono;
  const auto now = system_clock::from_time_t(200);
  // 200 s minus 100.5 s leaves 99.5 s, so the fraction of the timestamp counts.
  EXPECT_EQ(ElapsedSince(util::Timestamp::FromUnix(100, 500'000'000), now), nanoseconds(99'500'000'000));
  EXPECT_EQ(ElapsedSince(util::Timestamp::FromUnix(200, 1), now), nanoseconds(-1));
  // Nanoseconds in 64 bits reach about 9.2 billion seconds either way. A gap of 20 billion does
  // not fit and is held at the limit instead of wrapping round. With the extreme second counts
  // below, even the subtraction in whole seconds would overflow.
  EXPECT_EQ(ElapsedSince(util::Timestamp::FromUnix(-20'000'000'000), now), nanoseconds::max());
  EXPECT_EQ(ElapsedSince(util::Timestamp::FromUnix(std::numeric_limits<std::int64_t>::min()), now),
            nanoseconds::max());
  EXPECT_EQ(ElapsedSince(util::Timestamp::FromUnix(20'000'000'000), now), nanoseconds::min());
  EXPECT_EQ(ElapsedSince(util::Timestamp::FromUnix(std::numeric_limits<std::int64_t>::max()), now),
            nanoseconds::min());
}

TEST(FormatDateTime, LocalYearToSecondWithoutZone) {
  // The fraction is one nanosecond short of the next second, so rounding instead of cutting would
  // show :45.
  const auto when = util::Timestamp::FromUnix(1710921164, 999'999'999);
  const struct {
    const char* zone;
    const char* want;
  } cases[] = {
      {"UTC", "2024-03-20 07:52:44"},
      {"Europe/Paris", "2024-03-20 08:52:44"},
      {"America/St_Johns", "2024-03-20 05:22:44"},
  };
  for (const auto& c : cases) {
    // Ends with each pass, so the former zone is back before the next one is set.
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(FormatDateTime(when), c.want) << c.zone;
  }
  ScopedTimeZone utc("UTC");
  // The year keeps its leading zero, and the +01:00 offset is taken off: 23:59:59 becomes 22:59:59
  // in UTC. A default timestamp, checked next, formats as nothing.
  EXPECT_EQ(FormatDateTime(*util::ParseRFC3339("0999-12-31T23:59:59+01:00")), "0999-12-31 22:59:59");
  EXPECT_EQ(FormatDateTime(util::Timestamp()), "");
}

TEST(PrintRowWithWidth, PadsTruncatesAndEndsWithOneSpace) {
  struct Case {
    std::vector<std::string> row;
    std::string want;
  };
  // With a width of 20, "Version:" gets 12 spaces, while a cell that fills all 20 still gets one,
  // so neighbours never touch. A 25-character cell is cut to 17 characters plus "...". Length is
  // counted in bytes: 15 digits and two three-byte characters make 21, and since byte 17 falls
  // inside the first of them, the cut moves back to 15. The last cell is not padded beyond its one
  // space.
  const std::vector<Case> cases = {
      {{"Version:", "v0.17.0"}, "Version:            v0.17.0 \n"},
      {{"1234567890123456789012345", "x"}, "12345678901234567... x \n"},
      {{"12345678901234567890", "x"}, "12345678901234567890 x \n"},
      {{"only"}, "only \n"},
      {{"Hash:", "\x1b]0;t\x07"}, "Hash:               ^[]0;t^G \n"},
      // Cut before a character rather than inside it, whose tail a terminal could take for a C1 control.
      {{"123456789012345\xE2\x9B\x80\xE2\x9B\x80"}, "123456789012345..." + std::string(" \n")},
      {{}, "\n"},
  };
  for (const auto& [row, want] : cases) {
    std::ostringstream out;
    PrintRowWithWidth(row, 20, out);
    EXPECT_EQ(out.str(), want);
  }
}

TEST(PrintVersion, FourLines) {
  std::ostringstream out;
  commands::PrintVersion(out);
  // Built from the same build settings the command reads, so the test holds for any version. The
  // labels are padded by hand to the 20-column width.
  EXPECT_EQ(out.str(), "nubo CLIent " + std::string(config::kOs) + "/" + std::string(config::kArch) + "\n" +
                           "Version:            " + std::string(config::kVersion) + " \n" +
                           "Build time:         " + std::string(config::kBuildTime) + " \n" +
                           "Hash:               " + std::string(config::kCommitHash) + " \n");
}

} // namespace
} // namespace nubo::cli
