/*
 * Replaces the running executable with the latest published build. UpgradeClient runs upgrade,
 * which asks the release channel for the latest version, checks that the install folder is
 * writable, fetches and verifies the archive, then lets install unpack it and rename the result
 * over the old file. With a release key built in, the archive is checked against a signed
 * manifest; without one, against the published checksum. The archive and the unpacked executable
 * each sit in a PrivateFolder whose destructor deletes it, so the archive's folder must outlive
 * the call to install. Verification comes before the archive is written to disk.
 */
#include "cli/commands/upgrade.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/json_codec.h"
#include "api/release_records.h"
#include "cli/commands/version_check.h"
#include "cli/messages.h"
#include "cli/steps.h"
#include "config/build_settings.h"
#include "server/release.h"
#include "server/request.h"
#include "util/file.h"
#include "util/signing.h"
#include "util/text.h"

extern char** environ; // NOLINT(readability-redundant-declaration): the tar child inherits it

namespace nubo::cli::commands {
namespace {

namespace fs = std::filesystem;

constexpr auto kTotalTimeout = std::chrono::minutes(10);
// 512 MiB (512 << 20). It limits both the body size of the client that upgrade creates and the
// size a signed manifest may state.
constexpr std::size_t kArchiveMaxBytes = std::size_t{512} << 20U;
// The unpacked executable; a larger one is refused rather than filling the disk.
constexpr std::size_t kExecutableMaxBytes = std::size_t{128} << 20U;
// What tar (and the gzip it runs) may spend unpacking, so that a crafted archive cannot spin for ever.
constexpr rlim_t kUnpackCpuSeconds = 120;
constexpr std::size_t kTarMessagesMaxBytes = std::size_t{64} << 10U;
constexpr mode_t kExecutableMode = 0755;
// The file name the archive holds the executable under.
constexpr const char* kExecutableName = "nubo";

// The same name is the last part of the download URL, the value the manifest must carry, the entry
// looked up in the checksum listing and the name of the saved file, so these have to change
// together.
std::string archiveName() { return fmt::format("nubo-cli-{}-{}.tar.gz", config::kOs, config::kArch); }

std::string manifestName() { return fmt::format("nubo-cli-{}-{}.manifest.json", config::kOs, config::kArch); }

// The two clients built from this differ only in maxBodyBytes: kArchiveMaxBytes for the general
// one, the signed size for the archive of a signed release.
server::HttpClientOptions upgradeClientOptions(const server::HttpTimeouts& timeouts,
                                               std::size_t maxBodyBytes) {
  server::HttpClientOptions options;
  options.connectTimeout = timeouts.connect;
  options.idleTimeout = timeouts.idle;
  options.totalTimeout = kTotalTimeout;
  options.maxBodyBytes = maxBodyBytes;
  return options;
}

util::Error systemError(std::string_view action, const std::string& path, int errnoValue) {
  return util::Error(fmt::format("{} {}: {}", action, path, util::SystemErrorText(errnoValue)));
}

// A folder made with mkdtemp, locked for as long as this run uses it and removed with its contents
// when this goes away. A run killed before it could clean up leaves its folder unlocked: the next run
// removes it.
class PrivateFolder {
public:
  // Sweeps leftovers first, then creates and locks the new folder. The lock belongs to the open
  // descriptor, so the kernel drops it when the process ends, however it ends; that is how a later
  // run tells a folder in use from an abandoned one. If locking fails, the local object's
  // destructor removes the folder again.
  static util::Result<PrivateFolder> Make(const fs::path& parent, const std::string& prefix) {
    removeAbandoned(parent, prefix);
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return systemError("mkdir", pattern, errno);
    }
    PrivateFolder folder{fs::path(pattern)};
    // O_CLOEXEC matters for the lock as well: a forked child shares the locked file description,
    // so a tar that kept this descriptor could hold the folder locked after this process is gone.
    folder.lock_ = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.lock_ < 0 || ::flock(folder.lock_, LOCK_EX | LOCK_NB) != 0) {
      return systemError("lock", pattern, errno);
    }
    return folder;
  }

  // The source is left with an empty path and -1, so only one of the two destructors removes the
  // folder and closes the lock. Otherwise handing the folder on to a caller could delete it while
  // it is still needed.
  PrivateFolder(PrivateFolder&& other) noexcept
      : path_(std::exchange(other.path_, {})), lock_(std::exchange(other.lock_, -1)) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    // The contents go while the lock is still held; closing it first would let another run's sweep
    // start on the same folder.
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
    if (lock_ >= 0) {
      ::close(lock_);
    }
  }

  const fs::path& Path() const { return path_; }

private:
  explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}

  // The user's own folders named like ours that no live run holds locked.
  static void removeAbandoned(const fs::path& parent, const std::string& prefix) {
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      // mkdtemp replaces the six X characters, so a leftover's name is the prefix plus exactly
      // six: 14 + 6 = 20 characters for ".nubo-upgrade-".
      if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) {
        continue;
      }
      const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat info {};
      if (fd < 0) {
        continue;
      }
      // Owner and lock are tested on the opened descriptor. LOCK_NB makes the test fail at once
      // for a folder that a live run holds, instead of waiting for that run to end.
      if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
      }
      ::close(fd);
    }
  }

  fs::path path_;
  int lock_ = -1;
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
  // The kernel resolves this link to the running file itself, so a client started through a
  // symbolic link has the link's target replaced and the link left in place.
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return systemError("readlink", "/proc/self/exe", error.value());
  }
  return path;
}

// Owns one descriptor and closes it at the end of its scope, where the result of close is dropped;
// code that needs the result calls Close itself. Close stores -1 before closing, so the destructor
// cannot close the same number again after the kernel has given it to another file.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Close(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // The result of close(2); closing nothing succeeds.
  int Close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

private:
  int fd_;
};

// write may take fewer bytes than it is offered, so the view is cut by what went through and the
// loop goes on: of 65536 bytes with 40000 written, 25536 remain. An interrupted call is repeated,
// and empty content succeeds without any call.
util::Status writeAll(int fd, std::string_view content, const fs::path& path) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      return systemError("write", path.string(), errno);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Creates `path` for the owner only (it must not exist yet) and writes `content` to it.
util::Status writeNewFile(const fs::path& path, std::string_view content) {
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!fd.Valid()) {
    return systemError("open", path.string(), errno);
  }
  if (util::Status written = writeAll(fd.Get(), content, path); !written) {
    return written;
  }
  // close can report a write error that was delayed until now, so it is called here, where the
  // result can be returned, and not left to the destructor.
  if (fd.Close() != 0) {
    return systemError("close", path.string(), errno);
  }
  return {};
}

// Upper-case digits are accepted too, which is why the callers lower a digest before comparing or
// returning it. The lambda takes unsigned char because isxdigit is undefined for negative values.
bool isHexDigest(std::string_view text) {
  return text.size() == util::kSha256HexLength &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string lowerCase(std::string text) {
  for (char& c : text) {
    c = util::AsciiLower(c);
  }
  return text;
}

// The first executable file named `name` in $PATH, found before forking (the child may only call
// async-signal-safe functions).
std::optional<std::string> findInPath(const std::string& name) {
  const char* path = std::getenv("PATH"); // NOLINT(concurrency-mt-unsafe): nothing sets it
  // An unset or empty PATH falls back to these two folders. An empty element, as in
  // "/opt/bin::/bin", stands for the current folder.
  std::istringstream folders(path != nullptr && path[0] != '\0' ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// How tar listed the archive's executable (its verbose line on standard error, the data going to
// standard output): the mode string says what kind of file it is.
struct Listing {
  std::vector<std::string> entries; // "-rwxr-xr-x root/root 18 2025-11-13 09:43 nubo"
  bool notFound = false;
};

// Lines starting with "tar: " are tar's own remarks, of which only the missing-member one is
// remembered; every other non-empty line counts as an entry. An unexpected line beside the real
// entry therefore makes two, which checkListedExecutable refuses.
Listing parseListing(std::string_view messages) {
  Listing listing;
  std::istringstream lines{std::string(messages)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("tar: ")) {
      listing.notFound = listing.notFound || line.find("Not found in archive") != std::string::npos;
    } else if (!line.empty()) {
      listing.entries.push_back(line);
    }
  }
  return listing;
}

// Reads the mode string by position: 0 is the file type, 1 to 3 the owner, 4 to 6 the group, 7 to
// 9 the others. "-rwxr-xr-x" passes, "-rwxrwxr-x" fails on the w at position 5, and "-rw-r--r--"
// fails because position 3 is not x.
util::Status checkListedExecutable(const Listing& listing) {
  if (listing.entries.empty()) {
    return util::Error(fmt::format("the archive holds no executable {}", kExecutableName));
  }
  // With --to-stdout, members of the same name are written one after the other into the same
  // output, so the result would be a concatenation.
  if (listing.entries.size() > 1) {
    return util::Error(fmt::format("the archive holds {} more than once", kExecutableName));
  }
  const std::string_view mode = std::string_view(listing.entries.front()).substr(0, 10);
  // substr shortens its result on a short line instead of failing, so this check is what makes the
  // fixed indexes below valid.
  if (mode.size() < 10) {
    return util::Error(fmt::format("tar listed {} in an unknown form", kExecutableName));
  }
  switch (mode[0]) {
  case '-':
    break;
  case 'l':
    return util::Error(fmt::format("the archive's {} is a symbolic link", kExecutableName));
  case 'h':
    return util::Error(fmt::format("the archive's {} is a hard link", kExecutableName));
  default:
    return util::Error(fmt::format("the archive's {} is not a regular file", kExecutableName));
  }
  // A set-ID bit takes the place of the x at position 3 or 6, and the sticky bit that at position
  // 9. The letter is a capital when the execute bit beneath it is not set, hence both cases.
  const bool setId = mode[3] == 's' || mode[3] == 'S' || mode[6] == 's' || mode[6] == 'S';
  const bool sticky = mode[9] == 't' || mode[9] == 'T';
  const bool writableByOthers = mode[5] == 'w' || mode[8] == 'w';
  if (setId || sticky || writableByOthers) {
    return util::Error(fmt::format("the archive's {} has mode {}: set-ID bits and write access for "
                                   "group or others are refused",
                                   kExecutableName, mode));
  }
  if (mode[3] != 'x') {
    return util::Error(fmt::format("the archive holds no executable {}", kExecutableName));
  }
  return {};
}

// A started tar that is killed and reaped unless it was waited for.
class TarChild {
public:
  explicit TarChild(pid_t pid) : pid_(pid) {}
  TarChild(const TarChild&) = delete;
  TarChild& operator=(const TarChild&) = delete;
  TarChild(TarChild&&) = delete;
  TarChild& operator=(TarChild&&) = delete;
  // Covers the early returns while tar is still running. The kill must come before the wait: a tar
  // blocked on a full pipe would not end by itself, and waiting for it would hang.
  ~TarChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int ignored = 0;
      while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
      }
    }
  }

  util::Result<int> Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        return util::Error(fmt::format("waiting for tar: {}", util::SystemErrorText(errno)));
      }
    }
    // Once the child is reaped its number may go to another process, so it is cleared to keep the
    // destructor from signalling that one.
    pid_ = -1;
    return status;
  }

private:
  pid_t pid_;
};

// Writes the archive's executable into `output` through tar's standard output, so that tar itself
// creates no file: no link, device or path outside the staging folder can come of it. The child dies
// with this process (PR_SET_PDEATHSIG) and within a CPU budget; the output is bounded here.
util::Status unpackExecutable(const fs::path& archive, const fs::path& messagesPath, int output,
                              const fs::path& outputPath) {
  const std::optional<std::string> tar = findInPath("tar");
  if (!tar) {
    return util::Error("cannot run tar: not found in PATH");
  }
  // The second --verbose gives the long listing with the mode string that checkListedExecutable
  // needs. --no-wildcards and --anchored make tar take the name literally and from the start of
  // the member's path, so a member such as "bin/nubo" is not selected.
  std::vector<std::string> args = {"tar",         "--extract",    "--gzip",    "--file=" + archive.string(),
                                   "--to-stdout", "--verbose",    "--verbose", "--no-wildcards",
                                   "--anchored",  kExecutableName};
  // The pointers lead into the strings of args, which must stay unchanged until exec. The array is
  // built before the fork because the child may not allocate memory.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  const FileDescriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Messages go to a file and not to a second pipe, so the read loop has one stream to follow and
  // tar cannot stall on messages nobody reads.
  const FileDescriptor messages(
      ::open(messagesPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  std::array<int, 2> pipeEnds{-1, -1};
  if (!input.Valid() || !messages.Valid() || ::pipe2(pipeEnds.data(), O_CLOEXEC) != 0) {
    return util::Error(fmt::format("cannot run tar: {}", util::SystemErrorText(errno)));
  }
  FileDescriptor readEnd(pipeEnds[0]);
  FileDescriptor writeEnd(pipeEnds[1]);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    return util::Error(fmt::format("cannot run tar: {}", util::SystemErrorText(errno)));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
      ::_exit(127); // the client died before the line above
    }
    // The signal mask survives exec, so a signal blocked in this process would otherwise stay
    // blocked in tar.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit cpu{kUnpackCpuSeconds, kUnpackCpuSeconds};
    ::setrlimit(RLIMIT_CPU, &cpu);
    // The copies made by dup2 lack the close-on-exec flag and stay open in tar, while the
    // descriptors they come from were opened with O_CLOEXEC and vanish at exec.
    if (::dup2(input.Get(), STDIN_FILENO) < 0 || ::dup2(writeEnd.Get(), STDOUT_FILENO) < 0 ||
        ::dup2(messages.Get(), STDERR_FILENO) < 0) {
      ::_exit(127);
    }
    ::execve(tar->c_str(), argv.data(), environ);
    ::_exit(127);
  }
  TarChild child(pid);
  // A pipe reports its end only when the last writer has closed it. With the parent's own copy
  // still open, the loop below would wait for ever after tar is done.
  writeEnd.Close();

  std::array<char, std::size_t{64} << 10U> buffer{};
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(readEnd.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return util::Error(fmt::format("reading from tar: {}", util::SystemErrorText(errno)));
    }
    if (n == 0) {
      break;
    }
    total += static_cast<std::size_t>(n);
    // Tested before the write, so no more than 128 MiB reach the output. This return, like the
    // others in the loop, leaves tar to the destructor of child, which kills and reaps it.
    if (total > kExecutableMaxBytes) {
      return util::Error(
          fmt::format("the archive's {} expands past {} MiB", kExecutableName, kExecutableMaxBytes >> 20U));
    }
    if (util::Status written =
            writeAll(output, std::string_view(buffer.data(), static_cast<std::size_t>(n)), outputPath);
        !written) {
      return written;
    }
  }
  // The end of the data says only that tar closed its output, not that it succeeded; that takes
  // the exit status.
  auto status = child.Wait();
  if (!status) {
    return status.Err();
  }
  auto messagesText = util::ReadRegularFile(messagesPath.string(), kTarMessagesMaxBytes);
  // Messages that cannot be read count as an empty listing, which checkListedExecutable refuses,
  // so an exit status of 0 is not enough on its own.
  const Listing listing = parseListing(messagesText ? *messagesText : std::string());
  // The signal case is handled first because WEXITSTATUS has a meaning only for a process that
  // exited by itself.
  if (WIFSIGNALED(*status)) {
    return util::Error(WTERMSIG(*status) == SIGXCPU ? "tar ran out of its time to unpack the archive"
                                                    : fmt::format("signal {}", WTERMSIG(*status)));
  }
  // A child that could not start tar ends up here too, as exit status 127 from its own _exit.
  if (WEXITSTATUS(*status) != 0) {
    if (listing.notFound) {
      return util::Error(fmt::format("the archive holds no executable {}", kExecutableName));
    }
    return util::Error(fmt::format("exit status {}", WEXITSTATUS(*status)));
  }
  if (util::Status checked = checkListedExecutable(listing); !checked) {
    return checked;
  }
  // An empty member with a proper mode passes the listing check, which does not look at the size,
  // so the byte count has to catch it.
  if (total == 0) {
    return util::Error(fmt::format("the archive's {} is empty", kExecutableName));
  }
  return {};
}

// The rename changes the folder, not the file, so the folder needs its own fsync for the new entry
// to survive a crash.
util::Status syncFolder(const fs::path& folder) {
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid() || ::fsync(fd.Get()) != 0) {
    return systemError("fsync", folder.string(), errno);
  }
  return {};
}

// Unpacks the executable beside the running one and moves it over it in one rename, so that a
// failure at any step leaves the installed client as it was.
util::Status install(const fs::path& archive, const fs::path& executable) {
  // rename works only within one filesystem. A staging folder inside the install folder is meant
  // to meet that, whereas the archive's folder under $TMPDIR or /tmp may be on another one.
  auto staging = PrivateFolder::Make(executable.parent_path(), ".nubo-upgrade-");
  if (!staging) {
    return staging.Err();
  }
  const fs::path unpacked = staging->Path() / kExecutableName;
  FileDescriptor file(
      ::open(unpacked.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU));
  if (!file.Valid()) {
    return systemError("open", unpacked.string(), errno);
  }
  if (util::Status done =
          unpackExecutable(archive, archive.parent_path() / "tar-messages", file.Get(), unpacked);
      !done) {
    return done;
  }
  // Our mode whatever the archive said, and on the disk before it takes the old one's place.
  if (::fchmod(file.Get(), kExecutableMode) != 0) {
    return systemError("chmod", unpacked.string(), errno);
  }
  if (::fsync(file.Get()) != 0) {
    return systemError("fsync", unpacked.string(), errno);
  }
  if (file.Close() != 0) {
    return systemError("close", unpacked.string(), errno);
  }
  // A running executable cannot be opened for writing on Linux, but its folder entry can be
  // replaced: other processes see either the old file or the new one, and this process goes on
  // running from the old.
  if (::rename(unpacked.c_str(), executable.c_str()) != 0) {
    return systemError("rename", executable.string(), errno);
  }
  return syncFolder(executable.parent_path());
}

util::Error downloadError(const util::Error& cause) {
  return util::Error("an error occurred downloading the latest version " + cause.Message());
}

// Builds compare by their version ("v1.2.3", any suffix ignored) and, when both parse, by build time.
std::optional<std::array<unsigned long, 3>> versionNumbers(std::string_view version) {
  // Reads three groups of digits separated by dots: "v1.12.3-rc1" gives {1, 12, 3}, while "1.2"
  // gives nothing because no dot follows the 2. Arrays compare element by element, so 1.9.0 is
  // older than 1.12.0, which a comparison as text would get wrong.
  if (version.starts_with('v')) {
    version.remove_prefix(1);
  }
  std::array<unsigned long, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::size_t digits = 0;
    unsigned long value = 0;
    // Nine digits keep the value below 1,000,000,000, which fits an unsigned long of 32 bits too.
    // A tenth digit fails the test for the dot or, in the third group, is ignored as part of the
    // suffix.
    while (digits < version.size() && digits < 9 && version[digits] >= '0' && version[digits] <= '9') {
      value = value * 10 + static_cast<unsigned long>(version[digits] - '0');
      ++digits;
    }
    if (digits == 0) {
      return std::nullopt;
    }
    numbers[i] = value;
    version.remove_prefix(digits);
    if (i + 1 < numbers.size()) {
      if (!version.starts_with('.')) {
        return std::nullopt;
      }
      version.remove_prefix(1);
    }
  }
  return numbers;
}

// Either sign of age is enough: a lower version, or an earlier build time even when the version is
// equal or higher. A pair in which one side does not parse is left out, so with neither pair
// readable the answer is false.
bool isOlderThanThisBuild(const api::ReleaseManifest& manifest) {
  const auto published = versionNumbers(manifest.Version);
  const auto own = versionNumbers(config::kVersion);
  if (published && own && *published < *own) {
    return true;
  }
  const auto publishedTime = ParseBuildTime(manifest.BuildTime);
  const auto ownTime = ParseBuildTime(config::kBuildTime);
  return publishedTime && ownTime && *publishedTime < *ownTime;
}

// The manifest, once its signature holds for this client's key and it describes the release the
// descriptor announced; nothing in it is read before the signature is checked.
util::Result<api::ReleaseManifest> verifiedManifest(server::HttpClient& client, const std::string& channel,
                                                    const api::VersionInfo& descriptor, bool force) {
  const std::string url = channel + "/" + manifestName();
  auto text = server::GetReleaseFile(client, url);
  if (!text) {
    return downloadError(text.Err());
  }
  auto signature = server::GetReleaseFile(client, url + ".sig");
  if (!signature) {
    return downloadError(signature.Err());
  }
  // The signature is checked over the text exactly as downloaded; decoding and encoding it again
  // could change bytes and break the match.
  if (util::Status verified = util::VerifySignature(config::kReleasePublicKey, *text, *signature);
      !verified) {
    return util::Error(fmt::format("the release manifest is not signed with this client's release key ({})",
                                   verified.Err().Message()));
  }
  auto manifest = api::DecodeJson<api::ReleaseManifest>(*text);
  if (!manifest) {
    return util::Error("the signed release manifest cannot be read: " + manifest.Err().Message());
  }
  // A valid signature does not say that the manifest is meant for this system, so the archive name
  // is compared as well: one signed for another architecture stops here. The size must be sound
  // because it becomes the download limit of the next request.
  if (manifest->Archive != archiveName() || !isHexDigest(manifest->Sha256) || manifest->Size == 0 ||
      manifest->Size > kArchiveMaxBytes) {
    return util::Error(
        fmt::format("the signed release manifest does not describe a {} archive of at most {} MiB",
                    archiveName(), kArchiveMaxBytes >> 20U));
  }
  // The decision to upgrade rests on the descriptor, so this ties it to the signed manifest: what
  // gets installed is the release that was announced. The check holds under --force too.
  if (manifest->Version != descriptor.Version || manifest->BuildTime != descriptor.BuildTime) {
    return util::Error(fmt::format("the signed release manifest ({} built {}) does not match the release "
                                   "descriptor ({} built {})",
                                   manifest->Version, manifest->BuildTime, descriptor.Version,
                                   descriptor.BuildTime));
  }
  // This is the one check in the function that --force lifts; signature, archive name, size and
  // descriptor still have to be right.
  if (!force && isOlderThanThisBuild(*manifest)) {
    return util::Error(
        fmt::format("the published release {} built {} is older than this client ({} built {}); "
                    "run `nubo upgrade --force` to install it anyway",
                    manifest->Version, manifest->BuildTime, config::kVersion, config::kBuildTime));
  }
  return manifest;
}

// The archive's bytes: from a signed release, exactly those the manifest vouches for; from an
// unsigned build, those matching the digest published beside the archive.
util::Result<std::string> fetchVerifiedArchive(const UpgradeOptions& options, server::HttpClient& client,
                                               const api::VersionInfo& descriptor) {
  const std::string channel(config::kReleaseChannel);
  const std::string url = channel + "/" + archiveName();
  // This branch uses neither the descriptor nor options.force, which is why upgrade may come here
  // with an empty descriptor.
  if (config::kReleasePublicKey.empty()) {
    auto archive = server::GetReleaseFile(client, url);
    if (!archive) {
      return downloadError(archive.Err());
    }
    auto listing = server::GetReleaseFile(client, url + ".sha256");
    if (!listing) {
      return downloadError(listing.Err());
    }
    const std::string published = PublishedDigest(*listing, archiveName());
    // An empty digest means that the listing settled nothing for this archive, and it is refused
    // like a mismatch.
    if (published.empty() || published != util::Sha256Hex(*archive)) {
      return util::Error("the downloaded archive does not match its published checksum");
    }
    return archive;
  }
  auto manifest = verifiedManifest(client, channel, descriptor, options.force);
  if (!manifest) {
    return manifest.Err();
  }
  // Never more than the signed size is read.
  server::HttpClient bounded(
      upgradeClientOptions(options.timeouts, static_cast<std::size_t>(manifest->Size)));
  auto archive = server::GetReleaseFile(bounded, url);
  if (!archive) {
    return downloadError(archive.Err());
  }
  // The size is compared first, so a download cut short fails without being hashed. The manifest's
  // digest is lowered because isHexDigest let both cases through.
  if (archive->size() != manifest->Size || util::Sha256Hex(*archive) != lowerCase(manifest->Sha256)) {
    return util::Error("the downloaded archive does not match its signed release manifest");
  }
  return archive;
}

// The verified archive saved in a private temporary folder.
util::Result<PrivateFolder> fetchArchive(const UpgradeOptions& options, server::HttpClient& client,
                                         const api::VersionInfo& descriptor) {
  // The folder is made only after the archive has been verified, so a failed download leaves
  // nothing behind. The folder is then moved out to the caller, and the archive exists for as long
  // as the caller keeps that object.
  auto archive = fetchVerifiedArchive(options, client, descriptor);
  if (!archive) {
    return archive.Err();
  }
  auto folder = PrivateFolder::Make(temporaryParent(), "nubo-upgrade-");
  if (!folder) {
    return downloadError(folder.Err());
  }
  if (util::Status saved = writeNewFile(folder->Path() / archiveName(), *archive); !saved) {
    return downloadError(saved.Err());
  }
  return folder;
}

void printGettingStarted(std::ostream& out) {
  PrintMessage(out, "Please upgrade following the instructions at {}\n", GettingStartedPage());
}

} // namespace

// Returns the lower-case digest for fileName, or an empty string when the listing does not settle
// it. The first line naming the file decides. A bare digest counts only if it is the sole one and
// no line carries a name, so two bare digests give nothing. A malformed line met before a match
// voids the whole listing.
std::string PublishedDigest(const std::string& listing, const std::string& fileName) {
  std::istringstream lines(listing);
  std::string line;
  std::vector<std::string> digests;
  bool named = false;
  while (std::getline(lines, line)) {
    // getline removes only the line feed. A carriage return left in place would make a bare digest
    // one character too long and keep a file name from matching.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty()) {
      continue;
    }
    const std::string digest = line.substr(0, std::min(line.size(), util::kSha256HexLength));
    if (!isHexDigest(digest)) {
      return {};
    }
    if (line.size() == util::kSha256HexLength) {
      digests.push_back(lowerCase(digest));
      continue;
    }
    // "HEX  NAME" for text mode, "HEX *NAME" for binary mode.
    const std::string_view rest = std::string_view(line).substr(util::kSha256HexLength);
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

// Creates a file and removes it at once instead of reading permission bits, so that a read-only
// mount is noticed as well.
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
    // Only a name already taken is worth another try; a cause such as missing permission would be
    // the same for the next name.
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
}

// Makes the parsing and checking that unpackExecutable relies on callable from outside this
// unnamed namespace, on message text alone and without running tar.
util::Status CheckListedExecutable(std::string_view tarMessages) {
  return checkListedExecutable(parseListing(tarMessages));
}

namespace {

// The upgrade's steps; each failure is printed where it happens.
util::Status upgrade(const UpgradeOptions& options, IoContext& io) {
  const std::string releaseChannel(config::kReleaseChannel);
  // The limit has to allow a whole archive because an unsigned build downloads its archive through
  // this client; a signed release gets a client of its own for that.
  server::HttpClient client(upgradeClientOptions(options.timeouts, kArchiveMaxBytes));

  const util::Result<api::VersionInfo> latest = server::GetLatestVersion(client, releaseChannel);
  // Without an answer nothing is known about newer builds: "already the latest" would be a guess.
  if (!options.force && !latest && latest.Err().Is(server::ConnectionError())) {
    const util::Error* cause = latest.Err().Cause();
    PrintError(io.err, "Cannot upgrade: the release location could not be reached: {}\n",
               (cause != nullptr ? *cause : latest.Err()).Message());
    return util::Error("release location unreachable");
  }
  const util::Result<bool> newer = IsThereANewVersion(latest);
  // With --force the steps go on even when latest holds an error; the download step below then
  // decides whether that error matters.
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
  // Tested before the download, so that missing rights show up early. It is the folder that
  // counts, not the old file: both the staging folder and the rename change its entries.
  if (!IsDestinationWritable(installDir)) {
    PrintError(io.err, "Cannot upgrade: the current installation path {} is not writable for your user.\n",
               installDir);
    PrintMessage(io.out, "Please try running `sudo nubo upgrade`\n");
    return util::Error("installation path not writable");
  }

  if (config::kReleasePublicKey.empty()) {
    PrintError(io.err, "Warning: the release is unsigned: this nubo build has no release key, so only its "
                       "published checksum is checked\n");
  }
  // A signed release must match the descriptor, which --force alone does not bring.
  const api::VersionInfo descriptor = latest ? *latest : api::VersionInfo{};
  auto downloads = SpinnerStep(io, "Downloading latest version", {"Cannot upgrade: "},
                               [&]() -> util::Result<PrivateFolder> {
                                 // With a release key the manifest has to be compared with a real
                                 // descriptor, so a failed lookup ends the upgrade here. The empty
                                 // descriptor therefore reaches fetchArchive only in a build
                                 // without a key.
                                 if (!latest && !config::kReleasePublicKey.empty()) {
                                   return downloadError(latest.Err());
                                 }
                                 return fetchArchive(options, client, descriptor);
                               });
  if (!downloads) {
    printGettingStarted(io.out);
    return downloads.Err();
  }
  PrintMessage(io.out, "Installing latest version...\n");

  if (util::Status installed = install(downloads->Path() / archiveName(), *executable); !installed) {
    PrintError(io.err, "Cannot upgrade: an error occurred installing the latest version {}\n",
               installed.Err().Message());
    return installed;
  }

  // The version is asked for again just for the message. The new executable is already in place,
  // so a failed lookup prints "unknown" and the upgrade still counts as a success.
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
