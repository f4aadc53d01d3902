#include "util/file.h"
#include "util/text.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace nubo::util {
namespace {

Error tooLarge(const std::string& name, std::size_t maxBytes) {
  return Error(fmt::format("read {}: file is larger than {} bytes", name, maxBytes));
}

} // namespace

std::string SystemErrorText(int errnoValue) {
  return LowerFirst(std::strerror(errnoValue)); // called before threads start
}

Result<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Error(fmt::format("open {}: {}", path, SystemErrorText(errno)));
  }
  std::string text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    if (static_cast<std::size_t>(info.st_size) > maxBytes) {
      ::close(fd);
      return tooLarge(path, maxBytes);
    }
    text.reserve(static_cast<std::size_t>(info.st_size));
  }
  std::array<char, 65536> buffer{};
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Error(fmt::format("read {}: {}", path, SystemErrorText(err)));
    }
    if (n == 0) {
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
    if (text.size() > maxBytes) {
      ::close(fd);
      return tooLarge(path, maxBytes);
    }
  }
  ::close(fd);
  return text;
}

Result<std::string> ReadWholeStream(std::istream& in, const std::string& name, std::size_t maxBytes) {
  std::string text;
  std::array<char, 65536> buffer{};
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (text.size() > maxBytes) {
      return tooLarge(name, maxBytes);
    }
  }
  if (in.bad()) {
    return Error(fmt::format("read {}: input/output error", name));
  }
  return text;
}

} // namespace nubo::util
