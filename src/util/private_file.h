#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace nubo::util {

// The step of ReplaceFile that failed ("open", "write", "sync", "close" or "rename") and its errno, for
// the caller to word in its own style.
struct FileStepFailure {
  const char* operation;
  int errnoValue;
};

// Replaces the file at `path` with one holding `data`, readable and writable by its owner only. The data
// goes to a new file beside it (".NAME.XXXXXX", created exclusively), is synced and renamed over `path`,
// so readers see the old file or the new one, whole, and a descriptor already open on the old file
// keeps reading the old content. On failure the new file is removed and `path` is left as it was. A
// symbolic link at `path` is replaced, not followed: callers decide which links to follow. Returns the
// failed step, if any.
std::optional<FileStepFailure> ReplaceFile(const std::string& path, std::string_view data);

// Writes `data` as the whole content of `path` through ReplaceFile, so a secret never sits in a file
// others can read, not even for a moment. Refused before anything is written:
// - a symbolic link owned by neither the effective user nor root (at any hop; links are followed up to
//   a bound, so a link the user placed stays a link and the file it points to is replaced);
// - a file in a folder that any user may write to without the sticky bit, where someone else could
//   swap the file or the link under the client;
// - anything but a regular file at the end of the links ("open PATH: is a directory",
//   "open PATH: not a regular file").
// Failures name `path` as given, like "open PATH: no such file or directory".
Status WritePrivateFile(const std::string& path, std::string_view data);

} // namespace nubo::util
