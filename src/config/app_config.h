#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "util/result.h"

namespace nubo::config {

// The client's persistent settings, stored as {"server_url":...,"auth_token":...,"account":...}.
struct AppConfig {
  std::string ServerUrl;
  std::string AuthToken;
  std::string Account;
  bool IsCICDRun = false;

  bool IsAuthInitialized() const { return !AuthToken.empty(); }
  // Replaces the whole configuration file; problems creating its folder are reported on `err`.
  util::Status WriteToFile(std::ostream& err) const;
};

// The CI/CD token variable's name.
inline constexpr const char* kAuthVariable = "NUBO_AUTH";

// True when NUBO_AUTH is set and not empty.
bool IsCICDRun();
// The configuration of a CI/CD run: built-in API root and the token from NUBO_AUTH; reads no file.
AppConfig NewFromEnv();
// The configuration from the file, created with defaults when it does not exist. Fails only when
// there is no home folder; other problems are reported on `err` and leave the defaults.
util::Result<AppConfig> NewFromConfig(std::ostream& err);

// Compact JSON in the stored key order.
std::string EncodeAppConfig(const AppConfig& config);
// Decodes the first JSON value of `text` into `config`; fields that decode stay set on error.
util::Status DecodeAppConfig(std::string_view text, AppConfig& config);

// "Cannot determine the home folder: set HOME".
const util::Error& NoHomeFolderError();

// The home folder from the HOME variable's value, else from the user database's entry (either may be
// empty). Only an absolute path qualifies: a relative one would put the configuration, token
// included, in whatever folder the client runs in.
util::Result<std::string> ChooseHomeFolder(std::string_view variable, std::string_view userDatabase);

// The full path of the configuration file, making sure its folder exists (reported on `err`).
util::Result<std::string> GetConfigFilePath(std::ostream& err);

} // namespace nubo::config
