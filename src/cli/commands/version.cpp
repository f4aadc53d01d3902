#include "cli/commands/version.h"

#include <string>

#include "cli/messages.h"
#include "cli/table.h"
#include "config/build_settings.h"

namespace nubo::cli::commands {

namespace {
constexpr std::uint8_t kVersionColumnWidth = 20;
} // namespace

void PrintVersion(std::ostream& out) {
  PrintMessage(out, "nubo CLIent {}/{}\n", config::kOs, config::kArch);
  PrintRowWithWidth({"Version:", std::string(config::kVersion)}, kVersionColumnWidth, out);
  PrintRowWithWidth({"Build time:", std::string(config::kBuildTime)}, kVersionColumnWidth, out);
  PrintRowWithWidth({"Hash:", std::string(config::kCommitHash)}, kVersionColumnWidth, out);
  out.flush();
}

Outcome Version(IoContext& io) {
  PrintVersion(io.out);
  return Outcome::Success();
}

} // namespace nubo::cli::commands
