#include "config/compose/node.h"

namespace nubo::compose {

std::string FormatGoFloat(double value) { return std::to_string(value); } // TODO(yaml helper)

bool NaturalLess(std::string_view a, std::string_view b) { return a < b; } // TODO(yaml helper)

} // namespace nubo::compose
