#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "config/compose/node.h"

// Scalar typing shared by the YAML reader and writer, so that what the writer leaves plain is
// exactly what the reader types as a string.
namespace nubo::compose {

// The value of an untagged plain scalar under YAML 1.2 core rules: null, bool, int (with 0x,
// 0o, 0b and leading-0 octal forms, `_` ignored), float, or else the text as a string. `<<`
// is a string here; the reader decides about merge keys itself.
Node ResolvePlainScalar(std::string_view text);

// The integer forms of ResolvePlainScalar; nullopt when the text is not one or overflows.
std::optional<std::int64_t> ParseYamlInt(std::string_view text);

// The float forms of ResolvePlainScalar (decimal, exponent, .inf, .nan); integers are not
// accepted here.
std::optional<double> ParseYamlFloat(std::string_view text);

// Plain texts that other YAML readers take for something else than a string: YAML 1.1
// booleans (yes, off, y...), base-60 numbers (1:20), timestamps (2024-01-01) and `<<`.
bool IsAmbiguousPlainText(std::string_view text);

} // namespace nubo::compose
