#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace nubo::testing {

// Runs the real executable with HOME in a fresh temporary folder that lives as long as this object.
class NuboRun {
public:
  NuboRun() : environment_(DefaultEnvironment(home_.Path())) {}

  const std::filesystem::path& Home() const { return home_.Path(); }
  std::filesystem::path ConfigFile() const { return home_.Path() / ".config" / "nubo" / "config.json"; }
  void SetEnv(const std::string& name, const std::string& value) { environment_[name] = value; }

  ProcessResult operator()(std::vector<std::string> args,
                           std::optional<std::string> input = std::nullopt) const {
    ProcessOptions options;
    options.executable = NUBO_BINARY;
    options.args = std::move(args);
    options.environment = environment_;
    options.workingDirectory = home_.Path();
    options.standardInput = std::move(input);
    return RunProcess(options);
  }

private:
  TempDir home_;
  std::map<std::string, std::string> environment_;
};

} // namespace nubo::testing
