#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "routes/routes.h"
#include "util/file.h"

namespace nubo::platform {
namespace {

// Archives the client accepts are at most this large.
constexpr off_t kMaxReleaseFileBytes = off_t{512} << 20U;

// A plain file name: no folder, no hidden file, nothing a path could be built from.
bool isReleaseFileName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') {
    return false;
  }
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '.' || c == '-' || c == '_';
    if (!allowed) {
      return false;
    }
  }
  return true;
}

std::string contentTypeOf(std::string_view name) {
  if (name.ends_with(".json")) {
    return "application/json";
  }
  if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) {
    return "application/gzip";
  }
  return name.ends_with(".sha256") || name.ends_with(".txt") ? "text/plain" : "application/octet-stream";
}

Reply notFound() { return Reply{404, "not found\n", "text/plain"}; }

// Read at each request, so a release published while the server runs is served at once. Symbolic
// links are not followed: only what was put in the folder itself is published.
Reply serveFile(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return notFound();
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxReleaseFileBytes) {
    ::close(fd);
    return notFound();
  }
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const std::string reason = n == 0 ? "the file shrank while read" : util::SystemErrorText(errno);
      ::close(fd);
      return InternalError(util::Error("read " + path + ": " + reason));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return Reply{200, std::move(content), contentTypeOf(name)};
}

} // namespace

void AddReleaseRoutes(Router& router, std::string folder) {
  router.Add("GET", "/releases/{file}", Access::kPublic, [folder = std::move(folder)](const Call& call) {
    const std::optional<std::string> name = call.Param("file");
    if (!name || !isReleaseFileName(*name)) {
      return notFound();
    }
    return serveFile(folder, *name);
  });
}

} // namespace nubo::platform
