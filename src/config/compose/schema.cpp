#include "config/compose/schema.h"

namespace nubo::compose {

util::Status ValidateSchema(const Node&) { return {}; }

} // namespace nubo::compose
