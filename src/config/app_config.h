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
  // This run's API root from NUBO_API_URL, ahead of ServerUrl. Never stored: the file keeps what the
  // user configured there.
  std::string ServerUrlOverride = {};
  // The file the settings were read from; empty in CI/CD mode, where none is read.
  std::string FilePath = {};

  bool IsAuthInitialized() const { return !AuthToken.empty(); }
  // The API root requests go to.
  const std::string& ApiRoot() const { return ServerUrlOverride.empty() ? ServerUrl : ServerUrlOverride; }
  // Replaces the whole configuration file; problems creating its folder are reported on `err`.
  util::Status WriteToFile(std::ostream& err) const;
};

// The CI/CD token variable's name.
inline constexpr const char* kAuthVariable = "NUBO_AUTH";
// The API root for every mode, ahead of the file's and the built-in one.
inline constexpr const char* kApiUrlVariable = "NUBO_API_URL";
// The folder of the configuration file, in place of $XDG_CONFIG_HOME/nubo or ~/.config/nubo.
inline constexpr const char* kConfigDirVariable = "NUBO_CONFIG_DIR";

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

// The folder of the configuration file: `configDir` (NUBO_CONFIG_DIR) when set, else
// `xdgConfigHome`/nubo, else `home`/.config/nubo. `home` is consulted only when needed. A relative
// NUBO_CONFIG_DIR is refused, for the reason ChooseHomeFolder refuses a relative home; a relative
// XDG_CONFIG_HOME is ignored, as that convention asks.
util::Result<std::string> ChooseConfigFolder(std::string_view configDir, std::string_view xdgConfigHome,
                                             const util::Result<std::string>& home);

// The folder of the configuration file as the environment chooses it (see ChooseConfigFolder).
util::Result<std::string> ConfigFolder();

// The full path of the configuration file, making sure its folder exists (reported on `err`).
util::Result<std::string> GetConfigFilePath(std::ostream& err);

} // namespace nubo::config
