#include "config/compose/normalize.h"

namespace nubo::compose {

util::Status CheckConsistency(const Node&) { return {}; }

} // namespace nubo::compose
