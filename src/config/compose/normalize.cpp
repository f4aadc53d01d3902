#include "config/compose/normalize.h"

namespace nubo::compose {

util::Status Normalize(Node&, const NormalizeOptions&) { return {}; }

} // namespace nubo::compose
