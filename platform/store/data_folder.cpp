/*
 * Opens the platform database inside a data folder, creating the folder with owner-only access
 * when it is missing and leaving an existing folder's permissions as they are.
 */
#include "store/data_folder.h"

#include <sys/stat.h>

#include <system_error>

namespace nubo::platform {

util::Result<std::unique_ptr<Database>> OpenDataFolder(const std::filesystem::path& folder) {
  if (folder.empty()) {
    return util::Error("--data is required");
  }
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) {
    // Private from the start rather than tightened afterwards.
    const mode_t previous = umask(077);
    // Missing parent folders are created under the same mask. The mask belongs to the whole
    // process, so it is restored before the error is examined.
    std::filesystem::create_directories(folder, ec);
    umask(previous);
    if (ec) {
      return util::Error("cannot create " + folder.string() + ": " + ec.message());
    }
  } else if (!std::filesystem::is_directory(folder, ec)) {
    return util::Error(folder.string() + " is not a folder");
  }
  return Database::Open(folder / "platform.db");
}

} // namespace nubo::platform
