#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands/upgrade.h"
#include "cli/commands/version_check.h"
#include "config/build_settings.h"
#include "support/temp_dir.h"

namespace nubo::cli::commands {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

constexpr const char* kOwnBuild = "2025-11-13T09:43:20";
const BuildInstant kOwnInstant = BuildInstant(sys_days(std::chrono::year(2025) / 11 / 13)) + 9h + 43min + 20s;

TEST(ParseBuildTime, ReadsTheLayoutAsUtcAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::optional<BuildInstant> want;
  };
  const std::vector<Case> cases = {
      {"2025-11-13T09:43:20", kOwnInstant},
      {"2025-11-13T09:43:20.5", kOwnInstant + 500ms},
      {"2025-11-13T09:43:20.000000001", kOwnInstant + 1ns},
      {"2025-11-13T09:43:20.1234567899", kOwnInstant + 123456789ns}, // digits past nanoseconds dropped
      {"2024-02-29T23:59:59", BuildInstant(sys_days(std::chrono::year(2024) / 2 / 29)) + 23h + 59min + 59s},
      {"2261-12-31T23:59:59", BuildInstant(sys_days(std::chrono::year(2261) / 12 / 31)) + 23h + 59min + 59s},
      {"1678-01-01T00:00:00", BuildInstant(sys_days(std::chrono::year(1678) / 1 / 1))},
      {"2262-04-12T00:00:00", std::nullopt}, // beyond 64-bit nanoseconds
      {"9999-12-31T23:59:59", std::nullopt},
      {"0001-01-01T00:00:00", std::nullopt},
      {"2025-11-13T09:43:20Z", std::nullopt},
      {"2025-11-13T09:43:20+01:00", std::nullopt},
      {"2025-11-13T09:43:20.5Z", std::nullopt},
      {"2025-11-13T09:43:20.", std::nullopt},
      {"2025-11-13T09:43:20,5", std::nullopt},
      {"2025-11-13 09:43:20", std::nullopt},
      {"2025-11-13t09:43:20", std::nullopt},
      {"2025-11-13T09:43", std::nullopt},
      {"2025-11-13T9:43:20", std::nullopt},
      {" 2025-11-13T09:43:20", std::nullopt},
      {"2025-11-13T09:43:20 ", std::nullopt},
      {"2025-13-13T09:43:20", std::nullopt},
      {"2025-02-29T09:43:20", std::nullopt},
      {"2025-11-13T24:00:00", std::nullopt},
      {"2025-11-13T09:60:20", std::nullopt},
      {"2025-11-13T09:43:60", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseBuildTime(c.text), c.want) << c.text;
  }
}

// The build setting is generated at configure time; a change of its layout would silence the notice.
TEST(ParseBuildTime, ReadsThisBuildsOwnBuildTime) {
  EXPECT_TRUE(ParseBuildTime(config::kBuildTime).has_value()) << config::kBuildTime;
}

api::VersionInfo published(std::string buildTime, std::string version = "v0.18.0") {
  return api::VersionInfo{std::move(version), "b4c1d2e", std::move(buildTime)};
}

TEST(IsThereANewVersion, AnswersYesOnlyPastFifteenMinutesAfterThisBuild) {
  struct Case {
    const char* name;
    api::VersionInfo latest;
    const char* own;
    bool want;
  };
  const std::vector<Case> cases = {
      {"10 minutes later", published("2025-11-13T09:53:20"), kOwnBuild, false},
      {"exactly 15 minutes later", published("2025-11-13T09:58:20"), kOwnBuild, false},
      {"15 minutes and a fraction later", published("2025-11-13T09:58:20.001"), kOwnBuild, true},
      {"16 minutes later", published("2025-11-13T09:59:20"), kOwnBuild, true},
      {"a day later", published("2025-11-14T09:43:20"), kOwnBuild, true},
      {"earlier", published("2025-11-12T09:43:20"), kOwnBuild, false},
      {"newer version, same build time", published(kOwnBuild, "v9.0.0"), kOwnBuild, false},
      {"zoned", published("2025-11-14T09:43:20Z"), kOwnBuild, false},
      {"malformed", published("next week"), kOwnBuild, false},
      {"no build time", published(""), kOwnBuild, false},
      {"own build time unreadable", published("2025-11-14T09:43:20"), "unknown", false},
  };
  for (const Case& c : cases) {
    const util::Result<bool> answer = IsThereANewVersion(c.latest, c.own);
    ASSERT_TRUE(answer.Ok()) << c.name;
    EXPECT_EQ(*answer, c.want) << c.name;
  }
}

TEST(IsThereANewVersion, PassesOnAFailedFetch) {
  const util::Error failure("cannot contact server");
  const util::Result<bool> answer = IsThereANewVersion(failure, kOwnBuild);
  ASSERT_FALSE(answer.Ok());
  EXPECT_TRUE(answer.Err().Is(failure));
}

TEST(PublishedDigest, FindsTheArchivesLineInASha256sumListing) {
  const std::string hex(64, 'a');
  const std::string other(64, 'b');
  const std::string name = "nubo-cli-linux-amd64.tar.gz";
  struct Case {
    const char* name;
    std::string listing;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"text mode", hex + "  " + name + "\n", hex},
      {"binary mode", hex + " *" + name + "\n", hex},
      {"no final line break", hex + "  " + name, hex},
      {"carriage returns", hex + "  " + name + "\r\n", hex},
      {"upper case", std::string(64, 'A') + "  " + name + "\n", hex},
      {"among others", other + "  nubo-cli-darwin-arm64.tar.gz\n" + hex + "  " + name + "\n", hex},
      {"lone digest", hex + "\n", hex},
      {"other file only", other + "  nubo-cli-darwin-arm64.tar.gz\n", ""},
      {"name as a suffix only", hex + "  x" + name + "\n", ""},
      {"one space", hex + " " + name + "\n", ""},
      {"short digest", std::string(63, 'a') + "  " + name + "\n", ""},
      {"not hexadecimal", std::string(64, 'g') + "  " + name + "\n", ""},
      {"an error page", "<html><body>Not Found</body></html>\n", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PublishedDigest(c.listing, name), c.want) << c.name;
  }
}

TEST(IsDestinationWritable, ProbesWithoutLeavingAFile) {
  testing::TempDir dir;
  EXPECT_TRUE(IsDestinationWritable(dir.Path().string()));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  EXPECT_FALSE(IsDestinationWritable((dir.Path() / "missing").string()));
}

// tar's verbose line for the executable, as it writes it while unpacking to standard output.
TEST(CheckListedExecutable, AcceptsOnlyOnePlainFileThatOnlyItsOwnerMayChange) {
  const auto line = [](const std::string& mode) { return mode + " root/root 18 2025-11-13 09:43 nubo\n"; };
  const std::string refusedMode = ": set-ID bits and write access for group or others are refused";
  const struct {
    std::string messages;
    std::string wantError; // empty when accepted
  } cases[] = {
      {line("-rwxr-xr-x"), ""},
      {line("-rwx------"), ""},
      {"", "the archive holds no executable nubo"},
      {"tar: nubo: Not found in archive\n", "the archive holds no executable nubo"},
      {line("-rw-r--r--"), "the archive holds no executable nubo"},
      {line("-rwxr-xr-x") + line("-rwxr-xr-x"), "the archive holds nubo more than once"},
      {"lrwxrwxrwx root/root 0 2025-11-13 09:43 nubo -> /bin/sh\n", "the archive's nubo is a symbolic link"},
      {"hrwxr-xr-x root/root 0 2025-11-13 09:43 nubo link to sh\n", "the archive's nubo is a hard link"},
      {line("crw-rw-rw-"), "the archive's nubo is not a regular file"},
      {line("drwxr-xr-x"), "the archive's nubo is not a regular file"},
      {line("-rwxr-sr-x"), "the archive's nubo has mode -rwxr-sr-x" + refusedMode},
      {line("-rwxr-xr-t"), "the archive's nubo has mode -rwxr-xr-t" + refusedMode},
      {line("-rwxrwxr-x"), "the archive's nubo has mode -rwxrwxr-x" + refusedMode},
      {"-rwx\n", "tar listed nubo in an unknown form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages);
    const util::Status checked = CheckListedExecutable(c.messages);
    EXPECT_EQ(checked ? std::string() : checked.Err().Message(), c.wantError);
  }
}

} // namespace
} // namespace nubo::cli::commands
