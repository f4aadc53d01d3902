#pragma once

#include <string>

#include "config/compose/node.h"

namespace nubo::compose {

// Writes one YAML document with two-space indentation, in the order the mappings hold their
// entries. Strings are quoted only where a plain scalar would read back as another type or
// cannot carry the text; multi-line strings become "|" blocks; empty collections are
// written inline as {} and [].
std::string WriteYaml(const Node& root);

} // namespace nubo::compose
