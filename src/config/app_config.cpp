#include "config/app_config.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "config/build_settings.h"
#include "util/private_file.h"

namespace nubo::config {
namespace {

constexpr const char* kConfigFolder = ".config/nubo";
constexpr const char* kXdgSubfolder = "nubo";
constexpr const char* kConfigFileName = "config.json";
constexpr mode_t kFolderMode = 0700;

struct Field {
  const char* key;
  std::string AppConfig::*member;
};
constexpr std::array<Field, 3> kFields = {{
    {"server_url", &AppConfig::ServerUrl},
    {"auth_token", &AppConfig::AuthToken},
    {"account", &AppConfig::Account},
}};

util::Error systemError(const std::string& operation, const std::string& path, int error) {
  return util::Error(operation + " " + path + ": " + std::strerror(error));
}

util::Error ownedByAnotherUser(const std::string& path) {
  return util::Error("open " + path + ": owned by another user");
}

// Creates `path` and its missing parents with `mode`, like `mkdir -p`.
bool makeFolders(const std::string& path, mode_t mode) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      break;
    }
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

util::Result<std::string> readAll(int fd, const std::string& path) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return systemError("read", path, errno);
    }
    if (n == 0) {
      return text;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Only a regular file holds a configuration: a device or a FIFO could be read for ever, or never.
util::Result<std::string> readConfigText(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return systemError("stat", path, errno);
  }
  if (S_ISDIR(info.st_mode)) {
    return systemError("read", path, EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    return util::Error("open " + path + ": not a regular file");
  }
  // Another user could have put any server and token there, or read the one the client writes.
  if (info.st_uid != ::geteuid()) {
    return ownedByAnotherUser(path);
  }
  return readAll(fd, path);
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the symbolic link at `path` may say where the configuration lives: only a link that the user
// (or root) placed, in a folder nobody else can write to. Anyone else could otherwise choose a file
// elsewhere for the client to overwrite.
bool isTrustedLink(const std::string& path) {
  struct stat link {};
  struct stat folder {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) ||
      ::stat(folderOf(path).c_str(), &folder) != 0) {
    return false;
  }
  const uid_t me = ::geteuid();
  const auto trusted = [me](uid_t owner) { return owner == me || owner == 0; };
  return trusted(link.st_uid) && trusted(folder.st_uid) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The file a write must replace: the target of a trusted symbolic link, so that a linked configuration
// stays linked; otherwise `path` itself, which replaces an untrusted link rather than following it.
std::string replacementTarget(const std::string& path) {
  if (!isTrustedLink(path)) {
    return path;
  }
  std::vector<char> target(4096);
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
  if (n <= 0) {
    return path;
  }
  std::string link(target.data(), static_cast<std::size_t>(n));
  if (link.front() == '/') {
    return link;
  }
  return folderOf(path) + "/" + link;
}

// Writes `data` beside `target` and renames it over that file, so readers and concurrent writers only
// ever see a whole file.
util::Status replaceFile(const std::string& target, const std::string& data) {
  if (auto failed = util::ReplaceFile(target, data)) {
    return systemError(failed->operation, target, failed->errnoValue);
  }
  return {};
}

// A variable's value; empty when it is not set.
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Whether the folder is the one NUBO_CONFIG_DIR names rather than one the client chose.
bool folderNamedByUser() { return !environment(kConfigDirVariable).empty(); }

// A folder the client chose holds nothing but this user's configuration: another user's folder is
// refused, since its owner could read or swap the token.
util::Status checkChosenFolder(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0 && info.st_uid != ::geteuid()) {
    return ownedByAnotherUser(folder);
  }
  return {};
}

// Before a write: a folder the client chose is narrowed to owner-only access. A folder the user named
// may be shared on purpose and is left as it is, unless any user may replace what is in it.
util::Status guardFolderForWriting(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return {}; // the write reports the missing folder
  }
  if (folderNamedByUser()) {
    if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) {
      return util::Error("open " + folder + ": writable by any user and not sticky");
    }
    return {};
  }
  if (info.st_uid != ::geteuid()) {
    return ownedByAnotherUser(folder);
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(folder.c_str(), kFolderMode) != 0) {
    return systemError("chmod", folder, errno);
  }
  return {};
}

// The home folder that the user database gives the effective user, or empty.
std::string userDatabaseHome() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  struct passwd entry {};
  struct passwd* found = nullptr;
  constexpr std::size_t kLargestBuffer = 1 << 20;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < kLargestBuffer) {
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr && found->pw_dir != nullptr ? found->pw_dir : "";
}

std::string jsonErrorText(const nlohmann::json::exception& e) {
  // Drop the library's "[json.exception.kind.N] " tag; the rest says what is wrong.
  std::string text = e.what();
  if (auto close = text.find("] "); text.rfind("[json.exception.", 0) == 0 && close != std::string::npos) {
    text.erase(0, close + 2);
  }
  return text;
}

} // namespace

bool IsCICDRun() {
  const char* token = std::getenv(kAuthVariable);
  return token != nullptr && token[0] != '\0';
}

AppConfig NewFromEnv() {
  const char* token = std::getenv(kAuthVariable);
  AppConfig config;
  config.ServerUrl = std::string(kServerEndpoint);
  config.AuthToken = token == nullptr ? "" : token;
  config.IsCICDRun = true;
  return config;
}

const util::Error& NoHomeFolderError() {
  static const util::Error kError("Cannot determine the home folder: set HOME");
  return kError;
}

util::Result<std::string> ChooseHomeFolder(std::string_view variable, std::string_view userDatabase) {
  for (std::string_view home : {variable, userDatabase}) {
    if (home.starts_with('/')) {
      return std::string(home);
    }
  }
  return NoHomeFolderError();
}

util::Result<std::string> ChooseConfigFolder(std::string_view configDir, std::string_view xdgConfigHome,
                                             const util::Result<std::string>& home) {
  if (!configDir.empty()) {
    if (!configDir.starts_with('/')) {
      return util::Error(
          fmt::format("{} must be an absolute path, not \"{}\"", kConfigDirVariable, configDir));
    }
    return std::string(configDir);
  }
  if (xdgConfigHome.starts_with('/')) {
    return std::string(xdgConfigHome) + "/" + kXdgSubfolder;
  }
  if (!home) {
    return home.Err();
  }
  return *home + "/" + kConfigFolder;
}

util::Result<std::string> ConfigFolder() {
  const std::string_view configDir = environment(kConfigDirVariable);
  const std::string_view xdgConfigHome = environment("XDG_CONFIG_HOME");
  if (!configDir.empty() || xdgConfigHome.starts_with('/')) {
    return ChooseConfigFolder(configDir, xdgConfigHome, NoHomeFolderError());
  }
  const std::string_view given = environment("HOME");
  return ChooseConfigFolder(configDir, xdgConfigHome,
                            ChooseHomeFolder(given, given.starts_with('/') ? "" : userDatabaseHome()));
}

util::Result<std::string> GetConfigFilePath(std::ostream& err) {
  auto chosen = ConfigFolder();
  if (!chosen) {
    return chosen.Err();
  }
  const std::string& folder = *chosen;
  if (!makeFolders(folder, kFolderMode)) {
    err << "Cannot create config directory: " << folder << std::flush;
  }
  return folder + "/" + kConfigFileName;
}

std::string EncodeAppConfig(const AppConfig& config) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["server_url"] = config.ServerUrl;
  for (const Field& field : kFields) {
    const std::string& value = config.*field.member;
    if (std::string_view(field.key) != "server_url" && !value.empty()) {
      object[field.key] = value;
    }
  }
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

util::Status DecodeAppConfig(std::string_view text, AppConfig& config) {
  nlohmann::json value;
  try {
    // Reading from a stream takes the first JSON value and leaves whatever follows it.
    std::istringstream stream{std::string(text)};
    stream >> value;
  } catch (const nlohmann::json::exception& e) {
    return util::Error(jsonErrorText(e));
  }
  if (value.is_null()) {
    return {};
  }
  if (!value.is_object()) {
    return util::Error(std::string("cannot read a configuration from a JSON ") + value.type_name());
  }
  std::optional<util::Error> firstError;
  for (const Field& field : kFields) {
    auto it = value.find(field.key);
    if (it == value.end() || it->is_null()) {
      continue;
    }
    if (!it->is_string()) {
      if (!firstError) {
        firstError = util::Error(std::string("the value of \"") + field.key + "\" is a JSON " +
                                 it->type_name() + ", not a string");
      }
      continue;
    }
    config.*field.member = it->get<std::string>();
  }
  if (firstError) {
    return *firstError;
  }
  return {};
}

util::Status AppConfig::WriteToFile(std::ostream& err) const {
  auto path = GetConfigFilePath(err);
  if (!path) {
    return path.Err();
  }
  // Which link to follow is decided before the folder is narrowed: a link placed while others could
  // write there may be theirs.
  const std::string target = replacementTarget(*path);
  if (util::Status guarded = guardFolderForWriting(folderOf(*path)); !guarded) {
    return guarded;
  }
  struct stat info {};
  if (::stat(path->c_str(), &info) == 0 && info.st_uid != ::geteuid()) {
    return ownedByAnotherUser(*path);
  }
  return replaceFile(target, EncodeAppConfig(*this));
}

util::Result<AppConfig> NewFromConfig(std::ostream& err) {
  AppConfig defaults;
  defaults.ServerUrl = std::string(kServerEndpoint);

  auto found = GetConfigFilePath(err);
  if (!found) {
    return found.Err();
  }
  const std::string& path = *found;
  defaults.FilePath = path;
  if (!folderNamedByUser()) {
    if (util::Status checked = checkChosenFolder(folderOf(path)); !checked) {
      err << "Cannot load config file " << checked.Err().Message() << std::flush;
      return defaults;
    }
  }
  // Non-blocking: opening a FIFO for reading would otherwise wait for a writer for ever.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int openError = errno;
    // Defaults are written only where there is no file; an unreadable one keeps its content.
    if (openError != ENOENT && openError != ENOTDIR) {
      err << "Cannot load config file " << systemError("open", path, openError).Message() << std::flush;
      return defaults;
    }
    if (util::Status written = defaults.WriteToFile(err); !written) {
      err << "Cannot create configuration file from default settings " << written.Err().Message() << ".\n"
          << std::flush;
    }
    return defaults;
  }
  util::Result<std::string> text = readConfigText(fd, path);
  ::close(fd);
  if (!text) {
    err << "Cannot load config file " << text.Err().Message() << std::flush;
    return defaults;
  }
  AppConfig config;
  config.FilePath = path;
  if (util::Status decoded = DecodeAppConfig(*text, config); !decoded) {
    err << "Cannot load config file " << decoded.Err().Message() << std::flush;
  }
  return config;
}

} // namespace nubo::config
