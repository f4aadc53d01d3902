#pragma once

#include <string_view>

#include "config/compose/node.h"

namespace nubo::compose::testing {

// A compose tree from YAML text, for tests of the stages after reading. Fails the test on a
// syntax error.
Node FromYaml(std::string_view text);

} // namespace nubo::compose::testing
