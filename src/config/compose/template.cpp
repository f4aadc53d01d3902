#include "config/compose/template.h"

namespace nubo::compose {

util::Result<std::string> Substitute(std::string_view text, const VariableLookup&, const WarningSink&) {
  return std::string(text);
}

} // namespace nubo::compose
