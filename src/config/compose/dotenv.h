#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/compose/template.h"
#include "util/result.h"

namespace nubo::compose {

struct EnvVariable {
  std::string name;
  std::string value;
};

// Parses dotenv text: comments, `export` prefix, `KEY=value` and `KEY: value`, quoted values
// with their escapes and line spans, a bare `KEY` copied from the lookup. Values are expanded
// against the lookup first, then earlier lines. Errors carry the line: "line 3: ...".
util::Result<std::vector<EnvVariable>> ParseDotenv(std::string_view text, const VariableLookup& lookup);
// Same, passing the warnings of the expansion (unset variables) to `warn`; the form above drops them.
util::Result<std::vector<EnvVariable>> ParseDotenv(std::string_view text, const VariableLookup& lookup,
                                                   const WarningSink& warn);

// Reads and parses a dotenv file; a missing or unreadable file gives the system's text
// ("open PATH: no such file or directory").
// A parse error reads "failed to read PATH: line 3: ...".
util::Result<std::vector<EnvVariable>> ReadDotenvFile(const std::string& path, const VariableLookup& lookup);
util::Result<std::vector<EnvVariable>> ReadDotenvFile(const std::string& path, const VariableLookup& lookup,
                                                      const WarningSink& warn);

} // namespace nubo::compose
