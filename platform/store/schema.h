#pragma once

#include "store/database.h"

namespace nubo::platform {

// Creates the tables that do not exist yet. Times are Unix seconds; ids are random UUIDs.
util::Status CreateSchema(Database::Session& session);

} // namespace nubo::platform
