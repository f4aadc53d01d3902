#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
  // Runs another build of the client, e.g. the release test client, which finds a newer release
  // through an http_proxy the test sets.
  void SetExecutable(std::string path) { executable_ = std::move(path); }

  // Points the client at `serverUrl` (the mock platform's API root) with the given login.
  void WriteConfig(const std::string& serverUrl, const std::string& token = "",
                   const std::string& account = "") const {
    std::filesystem::create_directories(ConfigFile().parent_path());
    nlohmann::ordered_json config{{"server_url", serverUrl}};
    if (!token.empty()) {
      config["auth_token"] = token;
    }
    if (!account.empty()) {
      config["account"] = account;
    }
    std::ofstream(ConfigFile()) << config.dump();
  }

  ProcessResult operator()(std::vector<std::string> args,
                           std::optional<std::string> input = std::nullopt) const {
    ProcessOptions options;
    options.executable = executable_;
    options.args = std::move(args);
    options.environment = environment_;
    options.workingDirectory = home_.Path();
    options.standardInput = std::move(input);
    return RunProcess(options);
  }

private:
  TempDir home_;
  std::map<std::string, std::string> environment_;
  std::string executable_ = NUBO_BINARY;
};

} // namespace nubo::testing
