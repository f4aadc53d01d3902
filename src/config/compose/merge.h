#pragma once

#include "config/compose/node.h"

namespace nubo::compose {

// Lays `override` over `base` as a later compose file or document does: mappings merge key by
// key, ports/volumes/secrets and similar lists are combined without duplicates, other values
// are replaced; !override replaces a value whole and !reset removes it.
void MergeDocument(Node& base, const Node& override);

// The same rules for one service (also used by `extends`).
void MergeService(Node& base, const Node& override);

// Removes the values still tagged !reset (nothing left to reset) and clears the tags.
void DropResetValues(Node& node);

} // namespace nubo::compose
