#include "cli/commands/version.h"

#include <string>
#include <tuple>

#include "api/json_codec.h"
#include "cli/messages.h"
#include "cli/table.h"
#include "config/build_settings.h"
#include "util/rfc3339.h"

namespace nubo::cli::commands {

namespace {

constexpr std::uint8_t kVersionColumnWidth = 20;

// What `version --json` writes: the rows of PrintVersion under their own keys.
struct VersionJson {
  std::string Version;
  std::string Commit;
  util::Timestamp BuildTime;
  std::string Os;
  std::string Arch;
};

} // namespace
} // namespace nubo::cli::commands

namespace nubo::api {

template <> struct JsonFields<cli::commands::VersionJson> {
  using Record = cli::commands::VersionJson;
  static constexpr auto kList = std::tuple{
      JsonKey("version", &Record::Version), JsonKey("commit", &Record::Commit),
      JsonKey("build_time", &Record::BuildTime), JsonKey("os", &Record::Os), JsonKey("arch", &Record::Arch)};
};

} // namespace nubo::api

namespace nubo::cli::commands {

void PrintVersion(std::ostream& out) {
  PrintMessage(out, "nubo CLIent {}/{}\n", config::kOs, config::kArch);
  PrintRowWithWidth({"Version:", std::string(config::kVersion)}, kVersionColumnWidth, out);
  PrintRowWithWidth({"Build time:", std::string(config::kBuildTime)}, kVersionColumnWidth, out);
  PrintRowWithWidth({"Hash:", std::string(config::kCommitHash)}, kVersionColumnWidth, out);
  out.flush();
}

namespace {

std::string versionJson() {
  // The build time is written in UTC without a zone; a build time in another layout is null.
  auto built = util::ParseRFC3339(std::string(config::kBuildTime) + "Z");
  return api::EncodeJson(VersionJson{std::string(config::kVersion), std::string(config::kCommitHash),
                                     built ? *built : util::Timestamp(), std::string(config::kOs),
                                     std::string(config::kArch)});
}

} // namespace

Outcome Version(IoContext& io) {
  if (io.settings.json) {
    PrintJson(io.out, versionJson());
  } else {
    PrintVersion(io.out);
  }
  return Outcome::Success();
}

} // namespace nubo::cli::commands
