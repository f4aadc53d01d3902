#pragma once

#include <filesystem>
#include <memory>

#include "store/database.h"

namespace nubo::platform {

// The database in `folder`, which is created private (0700) when missing.
util::Result<std::unique_ptr<Database>> OpenDataFolder(const std::filesystem::path& folder);

} // namespace nubo::platform
