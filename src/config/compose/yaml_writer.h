#pragma once

#include <string>

#include "config/compose/node.h"

namespace nubo::compose {

struct WriteOptions {
  // Every "$" of a string value (never of a key) written "$$", for readers that interpolate.
  bool doubleDollars = false;
};

// Writes one YAML document with two-space indentation, in the order the mappings hold their
// entries. Strings are quoted only where a plain scalar would read back as another type or
// cannot carry the text; multi-line strings become "|" blocks; empty collections are
// written inline as {} and [].
std::string WriteYaml(const Node& root, const WriteOptions& options = {});

} // namespace nubo::compose
