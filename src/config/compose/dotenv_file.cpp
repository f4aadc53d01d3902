/*
 * Loads a dotenv file, passes its text to ParseDotenv and adds the path to parse errors.
 */
#include <fmt/format.h>

#include "config/compose/dotenv.h"
#include "util/file.h"

namespace nubo::compose {

util::Result<std::vector<EnvVariable>> ReadDotenvFile(const std::string& path, const VariableLookup& lookup,
                                                      const WarningSink& warn) {
  util::Result<std::string> content = util::ReadRegularFile(path);
  if (!content) {
    // Returned unchanged, unlike the parse error below, which needs the path added because
    // ParseDotenv sees just the text.
    return content.Err();
  }
  util::Result<std::vector<EnvVariable>> variables = ParseDotenv(*content, lookup, warn);
  if (!variables) {
    return util::Error(fmt::format("failed to read {}: {}", path, variables.Err().Message()));
  }
  return variables;
}

util::Result<std::vector<EnvVariable>> ReadDotenvFile(const std::string& path, const VariableLookup& lookup) {
  return ReadDotenvFile(path, lookup, WarningSink());
}

} // namespace nubo::compose
