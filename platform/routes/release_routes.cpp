#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "routes/routes.h"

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

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// A strong validator: the same file unchanged has the same tag, and a file replaced or rewritten (a
// new release published under the same name) another.
std::string entityTagOf(const struct stat& info) {
  return fmt::format("\"{:x}-{:x}-{:x}-{:x}.{:x}\"", info.st_dev, info.st_ino, info.st_size,
                     info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

// If-None-Match: "*" or a list of tags, compared weakly (a W/ prefix is ignored).
bool noneMatchHits(std::string_view header, std::string_view tag) {
  if (trimmed(header) == "*") {
    return true;
  }
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view candidate = trimmed(header.substr(0, comma));
    if (candidate.starts_with("W/")) {
      candidate.remove_prefix(2);
    }
    if (candidate == tag) {
      return true;
    }
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
  }
  return false;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// A single "bytes=a-b", "bytes=a-" or "bytes=-n" range of a `size`-byte file: nullopt when the header
// is not one (several ranges, another unit, a malformed one: the whole file is sent), a zero length
// when nothing of the file is in it.
std::optional<ByteRange> rangeOf(std::string_view header, std::uint64_t size) {
  header = trimmed(header);
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit) || header.find(',') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view spec = trimmed(header.substr(kUnit.size()));
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view firstText = trimmed(spec.substr(0, dash));
  const std::string_view lastText = trimmed(spec.substr(dash + 1));
  if (firstText.empty()) {
    const auto suffix = number(lastText);
    if (!suffix) {
      return std::nullopt;
    }
    const std::uint64_t length = std::min(*suffix, size);
    return ByteRange{size - length, length};
  }
  const auto first = number(firstText);
  const auto last = lastText.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(lastText);
  if (!first || !last || *last < *first) {
    return std::nullopt;
  }
  if (*first >= size) {
    return ByteRange{*first, 0};
  }
  return ByteRange{*first, std::min(*last, size - 1) - *first + 1};
}

// Read at each request, so a release published while the server runs is served at once. Symbolic
// links are not followed: only what was put in the folder itself is published. The file is sent from
// its open descriptor in pieces, whatever its size.
Reply serveFile(const std::string& folder, const std::string& name, const Call& call) {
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
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string tag = entityTagOf(info);
  Reply reply{200, "", contentTypeOf(name), {{"ETag", tag}, {"Accept-Ranges", "bytes"}}, nullptr};

  if (const auto noneMatch = call.Header("If-None-Match"); noneMatch && noneMatchHits(*noneMatch, tag)) {
    ::close(fd);
    reply.status = 304;
    return reply;
  }
  std::optional<ByteRange> range;
  if (const auto header = call.Header("Range")) {
    // If-Range names the version the client holds part of; another version is sent whole.
    const auto ifRange = call.Header("If-Range");
    if (!ifRange || trimmed(*ifRange) == tag) {
      range = rangeOf(*header, size);
    }
  }
  if (range && range->length == 0) {
    ::close(fd);
    reply.status = 416;
    reply.body = "range not satisfiable\n";
    reply.contentType = "text/plain";
    reply.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return reply;
  }
  if (range) {
    reply.status = 206;
    reply.headers.emplace_back(
        "Content-Range", fmt::format("bytes {}-{}/{}", range->first, range->first + range->length - 1, size));
    reply.file = std::make_shared<const FileSpan>(fd, range->first, range->length);
  } else {
    reply.file = std::make_shared<const FileSpan>(fd, 0, size);
  }
  return reply;
}

} // namespace

void AddReleaseRoutes(Router& router, std::string folder) {
  router.Add("GET", "/releases/{file}", Access::kPublic, [folder = std::move(folder)](const Call& call) {
    const std::optional<std::string> name = call.Param("file");
    if (!name || !isReleaseFileName(*name)) {
      return notFound();
    }
    return serveFile(folder, *name, call);
  });
}

} // namespace nubo::platform
