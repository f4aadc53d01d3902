#pragma once

#include <string>

#include "config/compose/node.h"
#include "config/compose/template.h"
#include "util/result.h"

// Conversion of interpolated strings at typed attributes, with the error texts of the
// number and boolean parsers users see in messages from other compose tools.
namespace nubo::compose {

enum class CastKind {
  kInt,     // "strconv.Atoi" errors
  kInt64,   // "strconv.ParseInt" errors
  kFloat,   // double precision
  kFloat32, // single precision, kept as the shortest decimal of the single-precision value
  kBool,    // true/false in any case; y/yes/on, n/no/off with a warning
};

// The typed value of `text`; the error is the bare cause (e.g. `strconv.Atoi: parsing "x":
// invalid syntax`, `invalid boolean: x`).
util::Result<Node> CastScalar(CastKind kind, const std::string& text, const WarningSink& warn);

} // namespace nubo::compose
