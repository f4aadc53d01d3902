/*
 * Reads files and streams whole into strings under a byte limit and words failures as errors. The
 * two path readers open a descriptor, inspect it with fstat and pass it to one shared loop, which
 * closes it on success and failure alike. The stream reader has its own loop and checks the limit
 * after each block.
 */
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

constexpr std::size_t kMebibyte = std::size_t{1} << 20;

// 16777216 gives "16 MiB", while 1048577 is no exact multiple and gives "1048577 bytes".
std::string sizeText(std::size_t bytes) {
  if (bytes >= kMebibyte && bytes % kMebibyte == 0) {
    return fmt::format("{} MiB", bytes / kMebibyte);
  }
  return fmt::format("{} bytes", bytes);
}

Error tooLarge(const std::string& name, std::string_view what, std::size_t maxBytes) {
  return Error(fmt::format("read {}: {} is larger than {}", name, what, sizeText(maxBytes)));
}

// Reads `fd` to its end, `reserve` bytes expected, never more than maxBytes + 1 held; closes `fd`.
Result<std::string> readToEnd(int fd, const std::string& path, std::size_t maxBytes, std::size_t reserve) {
  std::string text;
  text.reserve(reserve);
  std::array<char, 65536> buffer{};
  for (;;) {
    // One byte past the bound is enough to know the file is too large.
    const std::size_t left = maxBytes - text.size();
    // The text never exceeds maxBytes at this point, so the subtraction cannot wrap, and adding
    // one only to a small remainder keeps the default limit from wrapping. With 10 of 10 bytes
    // held, room is 1: reading 0 bytes means the file fits, reading 1 means it is too large.
    const std::size_t room = left < buffer.size() ? left + 1 : buffer.size();
    ssize_t n = ::read(fd, buffer.data(), room);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      // Saved first, as close may overwrite errno.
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
      return tooLarge(path, "file", maxBytes);
    }
  }
  ::close(fd);
  return text;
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
  // Stays 0 for a pipe or when fstat fails. The size is just a hint for the allocation; the
  // reading loop enforces the limit.
  std::size_t reserve = 0;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    if (static_cast<std::size_t>(info.st_size) > maxBytes) {
      ::close(fd);
      return tooLarge(path, "file", maxBytes);
    }
    reserve = static_cast<std::size_t>(info.st_size);
  }
  return readToEnd(fd, path, maxBytes, reserve);
}

Result<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  // Non-blocking: opening a FIFO without a writer would otherwise wait for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return Error(fmt::format("open {}: {}", path, SystemErrorText(errno)));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int err = errno;
    ::close(fd);
    return Error(fmt::format("stat {}: {}", path, SystemErrorText(err)));
  }
  // The check is made on the open descriptor, so it judges the very object that will be read, even
  // if the path is renamed meanwhile.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Error(fmt::format("read {}: {}", path,
                             S_ISDIR(info.st_mode) ? SystemErrorText(EISDIR) : "not a regular file"));
  }
  if (static_cast<std::size_t>(info.st_size) > maxBytes) {
    ::close(fd);
    return tooLarge(path, "file", maxBytes);
  }
  return readToEnd(fd, path, maxBytes, static_cast<std::size_t>(info.st_size));
}

Result<std::string> ReadWholeStream(std::istream& in, const std::string& name, std::size_t maxBytes) {
  std::string text;
  std::array<char, 65536> buffer{};
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A short last read puts the stream in a failed state but still delivers bytes, so they are
    // appended before the loop tests the stream again.
    text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (text.size() > maxBytes) {
      return tooLarge(name, "input", maxBytes);
    }
  }
  // A normal end of input sets failbit as well, so badbit alone marks a real error.
  if (in.bad()) {
    return Error(fmt::format("read {}: input/output error", name));
  }
  return text;
}

} // namespace nubo::util
