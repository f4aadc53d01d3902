#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// What a test compares before and after a command to see that it left files alone.
namespace nubo::testing {

// The names in `dir`, sorted.
inline std::vector<std::string> DirectoryEntries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Which file a path names and how large it is: replacing or rewriting the file changes it.
struct FileIdentity {
  ino_t inode = 0;
  off_t size = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  friend std::ostream& operator<<(std::ostream& out, const FileIdentity& id) {
    return out << "inode " << id.inode << ", " << id.size << " bytes";
  }
};

// Zero for a path that names nothing.
inline FileIdentity IdentityOf(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? FileIdentity{info.st_ino, info.st_size} : FileIdentity{};
}

} // namespace nubo::testing
