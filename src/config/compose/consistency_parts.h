#pragma once

#include <string>
#include <vector>

#include "config/compose/node.h"
#include "util/result.h"

// The pieces of CheckConsistency, each reporting the first problem it finds.
namespace nubo::compose::consistency {

// The entries of a mapping by NaturalLess key order (none for a non-mapping), so that the first
// reported problem does not depend on how the file was written.
std::vector<const MapEntry*> SortedEntries(const Node& map);

// `message` with the suffix every cross-reference error carries.
util::Error Invalid(const std::string& message);

// References, mutually exclusive attributes and mount targets of one service.
util::Status CheckService(const std::string& name, const Node& service, const Node& project);

// Depends_on cycles, services and their dependencies visited in sorted order; the first cycle
// found is reported from the service where it closes.
util::Status CheckDependencyCycles(const Node& services);

} // namespace nubo::compose::consistency
