#include "util/private_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/file.h"

namespace nubo::util {
namespace {

constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

Error systemError(std::string_view operation, const std::string& path, int errnoValue) {
  return Error(fmt::format("{} {}: {}", operation, path, SystemErrorText(errnoValue)));
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return systemError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Narrows an existing file to owner-only access and empties it. Only regular files: narrowing a
// terminal or a device would change far more than the file the user meant.
Status prepareExisting(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return systemError("stat", path, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return Error(fmt::format("open {}: not a regular file", path));
  }
  if (::fchmod(fd, kOwnerReadWrite) != 0) {
    return systemError("chmod", path, errno);
  }
  if (::ftruncate(fd, 0) != 0) {
    return systemError("truncate", path, errno);
  }
  return {};
}

} // namespace

Status WritePrivateFile(const std::string& path, std::string_view data) {
  bool created = true;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerReadWrite);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    // Non-blocking so that a FIFO without a reader fails here instead of hanging the command.
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) {
    return systemError("open", path, errno);
  }

  // The umask may have taken bits from the new file's mode; the owner still needs both.
  Status status = created
                      ? (::fchmod(fd, kOwnerReadWrite) == 0 ? Status() : systemError("chmod", path, errno))
                      : prepareExisting(fd, path);
  if (status) {
    status = writeAll(fd, data, path);
  }
  if (::close(fd) != 0 && status) {
    status = systemError("close", path, errno);
  }
  if (!status && created) {
    ::unlink(path.c_str());
  }
  return status;
}

} // namespace nubo::util
