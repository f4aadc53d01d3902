#pragma once

#include "config/compose/node.h"

namespace nubo::compose::output_order {

// Arranges a whole project by the attribute orders of its model.
void OrderProject(Node& project);

} // namespace nubo::compose::output_order
