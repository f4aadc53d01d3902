#pragma once

#include "config/compose/node.h"
#include "util/result.h"

namespace nubo::compose {

// Checks one interpolated compose document against the type and shape rules of the compose
// format, and the semantic rules that need no other document ("conflicting parameters
// \"external\" and \"driver\" specified"...). Messages name the dotted path of the most
// specific failing value ("services.web.ports must be a list",
// "services.web additional properties 'foo' not allowed"); the caller prefixes the file.
util::Status ValidateSchema(const Node& document);

} // namespace nubo::compose
