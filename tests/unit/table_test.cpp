#include "cli/table.h"

#include <sstream>

#include <gtest/gtest.h>

#include "cli/commands/version.h"
#include "config/build_settings.h"

namespace nubo::cli {
namespace {

TEST(PrintRowWithWidth, PadsTruncatesAndEndsWithOneSpace) {
  struct Case {
    std::vector<std::string> row;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"Version:", "v0.17.0"}, "Version:            v0.17.0 \n"},
      {{"1234567890123456789012345", "x"}, "12345678901234567... x \n"},
      {{"12345678901234567890", "x"}, "12345678901234567890 x \n"},
      {{"only"}, "only \n"},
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
  EXPECT_EQ(out.str(), "nubo CLIent " + std::string(config::OS) + "/" + std::string(config::Arch) + "\n" +
                           "Version:            " + std::string(config::Version) + " \n" +
                           "Build time:         " + std::string(config::BuildTime) + " \n" +
                           "Hash:               " + std::string(config::CommitHash) + " \n");
}

} // namespace
} // namespace nubo::cli
