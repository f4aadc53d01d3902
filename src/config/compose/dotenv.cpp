#include "config/compose/dotenv.h"

namespace nubo::compose {

util::Result<std::vector<EnvVariable>> ParseDotenv(std::string_view, const VariableLookup&) {
  return std::vector<EnvVariable>{};
}

util::Result<std::vector<EnvVariable>> ReadDotenvFile(const std::string&, const VariableLookup&) {
  return std::vector<EnvVariable>{};
}

} // namespace nubo::compose
