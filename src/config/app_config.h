#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "util/result.h"

namespace nubo::config {

// The client's persistent settings, stored as {"server_url":...,"auth_token":...,"account":...}.
struct AppConfig {
  std::string ServerUrl;
  std::string AuthToken;
  std::string Account;
  bool IsCICDRun = false;

  bool IsAuthInitialized() const { return !AuthToken.empty(); }
  // Replaces the whole configuration file; problems locating it are reported on `err`.
  util::Status WriteToFile(std::ostream& err) const;
};

// The CI/CD token variable's name.
inline constexpr const char* kAuthVariable = "NUBO_AUTH";

// True when NUBO_AUTH is set and not empty.
bool IsCICDRun();
// The configuration of a CI/CD run: built-in API root and the token from NUBO_AUTH; reads no file.
AppConfig NewFromEnv();
// The configuration from the file, created with defaults when it does not exist. Never fails:
// problems are reported on `err`.
AppConfig NewFromConfig(std::ostream& err);

// Compact JSON in the stored key order.
std::string EncodeAppConfig(const AppConfig& config);
// Decodes the first JSON value of `text` into `config`; fields that decode stay set on error.
util::Status DecodeAppConfig(std::string_view text, AppConfig& config);

// The full path of the configuration file, making sure its folder exists (reported on `err`).
std::string getConfigFilePath(std::ostream& err);

} // namespace nubo::config
