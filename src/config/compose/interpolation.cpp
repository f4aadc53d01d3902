#include "config/compose/interpolation.h"

namespace nubo::compose {

util::Status InterpolateDocument(Node&, const VariableLookup&, const WarningSink&) { return {}; }

} // namespace nubo::compose
