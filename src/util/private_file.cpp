#include "util/private_file.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/file.h"

namespace nubo::util {
namespace {

constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;
// Room for ".", the ".XXXXXX" suffix and more under NAME_MAX (255).
constexpr std::size_t kMaxTemporaryBase = 200;

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes the rename itself durable. Best effort: some file systems cannot sync a folder, and the file
// is in place either way.
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

Error refusal(const std::string& path, std::string_view why) {
  return Error(fmt::format("open {}: {}", path, why));
}

Error systemError(std::string_view operation, const std::string& path, int errnoValue) {
  return Error(fmt::format("{} {}: {}", operation, path, SystemErrorText(errnoValue)));
}

// The file a write to `path` replaces: `path` itself, or the file at the end of the links there, each
// checked before it is followed. Errors name `path`, the file the user asked for.
Result<std::string> outputTarget(const std::string& path) {
  const uid_t me = ::geteuid();
  std::string current = path;
  for (int hop = 0;; ++hop) {
    const std::string folder = folderOf(current);
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0) {
      return systemError("open", path, errno);
    }
    if (!S_ISDIR(folderInfo.st_mode)) {
      return systemError("open", path, ENOTDIR);
    }
    // Anyone may rename or remove what is in such a folder, between any check and the write.
    if ((folderInfo.st_mode & S_IWOTH) != 0 && (folderInfo.st_mode & S_ISVTX) == 0) {
      return refusal(path, fmt::format("folder {} is writable by any user and not sticky", folder));
    }
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        return current;
      }
      return systemError("open", path, errno);
    }
    if (S_ISLNK(info.st_mode)) {
      if (info.st_uid != me && info.st_uid != 0) {
        return refusal(path, current == path
                                 ? std::string("symbolic link owned by another user")
                                 : fmt::format("symbolic link {} is owned by another user", current));
      }
      if (hop >= kMaxLinkHops) {
        return systemError("open", path, ELOOP);
      }
      std::array<char, 4096> target{};
      ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) {
        return systemError("open", path, errno);
      }
      if (n == 0 || static_cast<std::size_t>(n) == target.size()) {
        return systemError("open", path, ENAMETOOLONG);
      }
      const std::string_view link(target.data(), static_cast<std::size_t>(n));
      current = link.front() == '/' ? std::string(link) : fmt::format("{}/{}", folder, link);
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      return systemError("open", path, EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
      return refusal(path, "not a regular file");
    }
    return current;
  }
}

} // namespace

std::optional<FileStepFailure> ReplaceFile(const std::string& path, std::string_view data) {
  const std::string folder = folderOf(path);
  std::string temporary = folder + "/." + baseOf(path).substr(0, kMaxTemporaryBase) + ".XXXXXX";
  // Created exclusively with mode 0600 under a fresh name; a link planted there is never followed.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return FileStepFailure{"open", errno};
  }
  std::optional<FileStepFailure> failed;
  // The umask may have taken bits from the new file's mode; the owner still needs both.
  if (::fchmod(fd, kOwnerReadWrite) != 0) {
    failed = FileStepFailure{"chmod", errno};
  } else if (!writeAll(fd, data)) {
    failed = FileStepFailure{"write", errno};
  } else if (::fsync(fd) != 0) {
    failed = FileStepFailure{"sync", errno};
  }
  if (::close(fd) != 0 && !failed) {
    failed = FileStepFailure{"close", errno};
  }
  if (!failed && ::rename(temporary.c_str(), path.c_str()) != 0) {
    failed = FileStepFailure{"rename", errno};
  }
  if (failed) {
    ::unlink(temporary.c_str());
    return failed;
  }
  syncFolder(folder);
  return std::nullopt;
}

Status WritePrivateFile(const std::string& path, std::string_view data) {
  Result<std::string> target = outputTarget(path);
  if (!target) {
    return target.Err();
  }
  if (auto failed = ReplaceFile(*target, data)) {
    return systemError(failed->operation, path, failed->errnoValue);
  }
  return {};
}

} // namespace nubo::util
