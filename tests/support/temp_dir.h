#pragma once

#include <filesystem>

namespace nubo::testing {

// A fresh private folder (mode 0700) under $TMPDIR or /tmp, removed with its contents on destruction.
class TempDir {
public:
  // Throws std::system_error when the folder cannot be made.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

private:
  std::filesystem::path path_;
};

} // namespace nubo::testing
