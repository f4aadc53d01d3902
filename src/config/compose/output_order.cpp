#include "config/compose/normalize.h"

namespace nubo::compose {

void OrderForOutput(Node&) {}

} // namespace nubo::compose
