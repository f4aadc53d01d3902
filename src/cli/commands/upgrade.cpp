#include "cli/commands/upgrade.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/commands/version_check.h"
#include "cli/messages.h"
#include "cli/steps.h"
#include "config/build_settings.h"
#include "server/release.h"
#include "server/request.h"
#include "util/file.h"
#include "util/text.h"

extern char** environ; // NOLINT(readability-redundant-declaration): posix_spawn needs it

namespace nubo::cli::commands {
namespace {

namespace fs = std::filesystem;

constexpr auto kTotalTimeout = std::chrono::minutes(10);
constexpr std::size_t kArchiveMaxBytes = std::size_t{512} << 20U;
constexpr std::size_t kSha256HexLength = 64;
constexpr mode_t kExecutableMode = 0755;
// The file name the archive holds the executable under.
constexpr const char* kExecutableName = "nubo";

std::string archiveName() { return fmt::format("nubo-cli-{}-{}.tar.gz", config::kOs, config::kArch); }

server::HttpClientOptions upgradeClientOptions(const server::HttpTimeouts& timeouts) {
  server::HttpClientOptions options;
  options.connectTimeout = timeouts.connect;
  options.idleTimeout = timeouts.idle;
  options.totalTimeout = kTotalTimeout;
  options.maxBodyBytes = kArchiveMaxBytes;
  return options;
}

util::Error systemError(std::string_view action, const std::string& path, int errnoValue) {
  return util::Error(fmt::format("{} {}: {}", action, path, util::SystemErrorText(errnoValue)));
}

// A folder made with mkdtemp and removed with its contents when this goes away.
class PrivateFolder {
public:
  // Also removes what a run killed before it could clean up left under `parent` with this prefix:
  // folders of the user's that are older than any run may last.
  static util::Result<PrivateFolder> Make(const fs::path& parent, const std::string& prefix) {
    removeStale(parent, prefix);
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return systemError("mkdir", pattern, errno);
    }
    return PrivateFolder(fs::path(pattern));
  }

  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }

  const fs::path& Path() const { return path_; }

private:
  explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}

  static void removeStale(const fs::path& parent, const std::string& prefix) {
    std::error_code error;
    const auto oldest = fs::file_time_type::clock::now() - kTotalTimeout;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      struct stat info {};
      if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 ||
          ::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        continue;
      }
      std::error_code ignored;
      if (fs::last_write_time(it->path(), ignored) < oldest) {
        fs::remove_all(it->path(), ignored);
      }
    }
  }

  fs::path path_;
};

// $TMPDIR when it names an absolute folder, as temporary files usually honour it; else /tmp.
fs::path temporaryParent() {
  const char* tmpdir = std::getenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe): nothing sets it
  if (tmpdir != nullptr && tmpdir[0] == '/') {
    return tmpdir;
  }
  return "/tmp";
}

util::Result<fs::path> executablePath() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return systemError("readlink", "/proc/self/exe", error.value());
  }
  return path;
}

// Creates `path` for the owner only (it must not exist yet) and writes `content` to it.
util::Status writeNewFile(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    return systemError("open", path.string(), errno);
  }
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      const int saved = errno;
      ::close(fd);
      return systemError("write", path.string(), saved);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) {
    return systemError("close", path.string(), errno);
  }
  return {};
}

std::string sha256Hex(std::string_view data) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
    return {}; // matches no published digest
  }
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += fmt::format("{:02x}", digest[i]);
  }
  return hex;
}

bool isHexDigest(std::string_view text) {
  return text.size() == kSha256HexLength &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string lowerCase(std::string text) {
  for (char& c : text) {
    c = util::AsciiLower(c);
  }
  return text;
}

// Runs tar without a shell, its output discarded, and waits for it.
util::Status extractArchive(const fs::path& archive, const fs::path& destination) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Owners recorded in the archive are not restored, which matters under sudo.
  std::vector<std::string> args = {"tar", "--no-same-owner",   "-xzf", archive.string(),
                                   "-C",  destination.string()};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "tar", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return util::Error(fmt::format("cannot run tar: {}", util::SystemErrorText(spawned)));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return util::Error(fmt::format("waiting for tar: {}", util::SystemErrorText(errno)));
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return {};
  }
  if (WIFSIGNALED(status)) {
    return util::Error(fmt::format("signal {}", WTERMSIG(status)));
  }
  return util::Error(fmt::format("exit status {}", WEXITSTATUS(status)));
}

// Unpacks the archive beside the running executable and moves the new one over it in one rename, so
// a failure at any step leaves the installed client as it was.
util::Status install(const fs::path& archive, const fs::path& executable) {
  auto staging = PrivateFolder::Make(executable.parent_path(), ".nubo-upgrade-");
  if (!staging) {
    return staging.Err();
  }
  if (util::Status extracted = extractArchive(archive, staging->Path()); !extracted) {
    return extracted;
  }
  const fs::path unpacked = staging->Path() / kExecutableName;
  struct stat info {};
  if (::lstat(unpacked.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
    return util::Error(fmt::format("the archive holds no executable {}", kExecutableName));
  }
  // Whatever mode the archive gave it (tar restores modes for root): never setuid, nor writable by
  // others. Only this user can reach the file in the private staging folder.
  if (::chmod(unpacked.c_str(), kExecutableMode) != 0) {
    return systemError("chmod", unpacked.string(), errno);
  }
  if (::rename(unpacked.c_str(), executable.c_str()) != 0) {
    return systemError("rename", executable.string(), errno);
  }
  return {};
}

struct Download {
  std::string archive;
  std::string listing; // the published sha256sum line(s)
};

util::Result<Download> download(server::HttpClient& client, const std::string& archiveUrl) {
  auto archive = server::GetReleaseFile(client, archiveUrl);
  if (!archive) {
    return archive.Err();
  }
  auto listing = server::GetReleaseFile(client, archiveUrl + ".sha256");
  if (!listing) {
    return listing.Err();
  }
  return Download{std::move(*archive), std::move(*listing)};
}

util::Error downloadError(const util::Error& cause) {
  return util::Error("an error occurred downloading the latest version " + cause.Message());
}

// The archive, checked against its published digest and saved as `name` in a private folder.
util::Result<PrivateFolder> fetchArchive(server::HttpClient& client, const std::string& url,
                                         const std::string& name) {
  auto fetched = download(client, url);
  if (!fetched) {
    return downloadError(fetched.Err());
  }
  const std::string published = PublishedDigest(fetched->listing, name);
  if (published.empty() || published != sha256Hex(fetched->archive)) {
    return util::Error("the downloaded archive does not match its published checksum");
  }
  auto folder = PrivateFolder::Make(temporaryParent(), "nubo-upgrade-");
  if (!folder) {
    return downloadError(folder.Err());
  }
  if (util::Status saved = writeNewFile(folder->Path() / name, fetched->archive); !saved) {
    return downloadError(saved.Err());
  }
  return folder;
}

void printGettingStarted(std::ostream& out) {
  PrintMessage(out, "Please upgrade following the instructions at {}\n", GettingStartedPage());
}

} // namespace

std::string PublishedDigest(const std::string& listing, const std::string& fileName) {
  std::istringstream lines(listing);
  std::string line;
  std::vector<std::string> digests;
  bool named = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty()) {
      continue;
    }
    const std::string digest = line.substr(0, std::min(line.size(), kSha256HexLength));
    if (!isHexDigest(digest)) {
      return {};
    }
    if (line.size() == kSha256HexLength) {
      digests.push_back(lowerCase(digest));
      continue;
    }
    // "HEX  NAME" for text mode, "HEX *NAME" for binary mode.
    const std::string_view rest = std::string_view(line).substr(kSha256HexLength);
    if (rest.size() < 2 || rest[0] != ' ' || (rest[1] != ' ' && rest[1] != '*')) {
      return {};
    }
    named = true;
    if (rest.substr(2) == fileName) {
      return lowerCase(digest);
    }
  }
  return !named && digests.size() == 1 ? digests.front() : std::string();
}

bool IsDestinationWritable(const std::string& directory) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::uniform_int_distribution<std::uint64_t> number(0, 9'999'999'999);
  // A few names, in case one is taken.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path probe = fs::path(directory) / fmt::format("tmp{}", number(random));
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
}

namespace {

// The upgrade's steps; each failure is printed where it happens.
util::Status upgrade(const UpgradeOptions& options, IoContext& io) {
  const std::string releaseChannel(config::kReleaseChannel);
  server::HttpClient client(upgradeClientOptions(options.timeouts));

  const util::Result<api::VersionInfo> latest = server::GetLatestVersion(client, releaseChannel);
  // Without an answer nothing is known about newer builds: "already the latest" would be a guess.
  if (!options.force && !latest && latest.Err().Is(server::ConnectionError())) {
    const util::Error* cause = latest.Err().Cause();
    PrintError(io.err, "Cannot upgrade: the release location could not be reached: {}\n",
               (cause != nullptr ? *cause : latest.Err()).Message());
    return util::Error("release location unreachable");
  }
  const util::Result<bool> newer = IsThereANewVersion(latest);
  if (!options.force && !(newer && *newer)) {
    PrintMessage(io.out, "You are already running the latest version. Nothing to do.\n");
    return {};
  }

  const auto executable = executablePath();
  if (!executable) {
    PrintError(io.err, "Cannot upgrade: error getting the executable information {}\n",
               executable.Err().Message());
    printGettingStarted(io.out);
    return executable.Err();
  }
  const std::string installDir = executable->parent_path().string();
  if (!IsDestinationWritable(installDir)) {
    PrintError(io.err, "Cannot upgrade: the current installation path {} is not writable for your user.\n",
               installDir);
    PrintMessage(io.out, "Please try running `sudo nubo upgrade`\n");
    return util::Error("installation path not writable");
  }

  const std::string name = archiveName();
  auto downloads = SpinnerStep(io, "Downloading latest version", {"Cannot upgrade: "},
                               [&] { return fetchArchive(client, releaseChannel + "/" + name, name); });
  if (!downloads) {
    printGettingStarted(io.out);
    return downloads.Err();
  }
  PrintMessage(io.out, "Installing latest version...\n");

  if (util::Status installed = install(downloads->Path() / name, *executable); !installed) {
    PrintError(io.err, "Cannot upgrade: an error occurred installing the latest version {}\n",
               installed.Err().Message());
    return installed;
  }

  const auto afterwards = server::GetLatestVersion(client, releaseChannel);
  PrintMessage(io.out, "Successfully installed nubo CLI version {}!\n",
               afterwards ? afterwards->Version : "unknown");
  PrintMessage(io.out, "\n");
  PrintMessage(io.out, "More info at: {}/\n", ChangelogPage());
  return {};
}

} // namespace

Outcome UpgradeClient(const UpgradeOptions& options, IoContext& io) {
  return Ended(io.err, upgrade(options, io));
}

} // namespace nubo::cli::commands
