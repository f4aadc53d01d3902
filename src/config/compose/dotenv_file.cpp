#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "config/compose/dotenv.h"
#include "util/text.h"

namespace nubo::compose {
namespace {

// The system's text for `code` with a lower-case first letter ("no such file or directory").
std::string systemText(int code) { return util::LowerFirst(std::generic_category().message(code)); }

util::Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return util::Error(fmt::format("open {}: {}", path, systemText(errno)));
  }
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int code = errno;
      ::close(fd);
      return util::Error(fmt::format("read {}: {}", path, systemText(code)));
    }
    if (count == 0) {
      break;
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return content;
}

} // namespace

util::Result<std::vector<EnvVariable>> ReadDotenvFile(const std::string& path, const VariableLookup& lookup,
                                                      const WarningSink& warn) {
  util::Result<std::string> content = readFile(path);
  if (!content) {
    return content.Err();
  }
  util::Result<std::vector<EnvVariable>> variables = ParseDotenv(*content, lookup, warn);
  if (!variables) {
    return util::Error(fmt::format("failed to read {}: {}", path, variables.Err().Message()));
  }
  return variables;
}

util::Result<std::vector<EnvVariable>> ReadDotenvFile(const std::string& path, const VariableLookup& lookup) {
  return ReadDotenvFile(path, lookup, WarningSink());
}

} // namespace nubo::compose
