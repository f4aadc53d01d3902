#pragma once

#include <functional>
#include <string>

#include "config/compose/node.h"
#include "util/result.h"

namespace nubo::compose {

struct ExtendsContext {
  std::string file;       // the file the document comes from (for messages and relative `file`)
  std::string workingDir; // its folder
  // Reads another compose file named by `extends.file` into one interpolated document.
  std::function<util::Result<Node>(const std::string& path)> loadFile;
};

// Replaces every service that has `extends` by its base service with the service's own
// attributes laid over it; bases in other files have their relative paths made absolute
// against their own folder. Cycles fail with "Circular reference:" and the chain.
util::Status ResolveExtends(Node& document, const ExtendsContext& context);

} // namespace nubo::compose
