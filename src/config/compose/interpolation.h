#pragma once

#include "config/compose/node.h"
#include "config/compose/template.h"
#include "util/result.h"

namespace nubo::compose {

// Substitutes variables in every string value of a compose document (never in keys), then casts
// the strings of typed attributes (replicas, booleans, cpus...) to their type. Errors name the
// dotted path of the value: "invalid interpolation format for services.web.image.\nYou may need
// to escape any $ with another $.\n..." or "error while interpolating services.web.init: ...".
util::Status InterpolateDocument(Node& document, const VariableLookup& lookup, const WarningSink& warn);

} // namespace nubo::compose
