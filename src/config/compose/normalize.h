#pragma once

#include <string>

#include "config/compose/node.h"
#include "config/compose/template.h"
#include "util/result.h"

namespace nubo::compose {

struct NormalizeOptions {
  std::string projectName;
  std::string workingDir; // absolute folder of the (first) compose file
  std::string home;       // for "~" in paths
  VariableLookup environment; // the project environment
  WarningSink warn;
};

// Turns a merged, validated document (top-level keys name, services, networks, volumes, secrets,
// configs, x-*) into the canonical project: short syntaxes to long, lists to maps, defaults,
// resource names, absolute paths, env_file folded into environment and dropped.
util::Status Normalize(Node& document, const NormalizeOptions& options);

// The cross-reference checks of a normalised project (undefined service/network/volume/secret/
// config, neither image nor build, mutually exclusive attributes, dependency cycles...).
util::Status CheckConsistency(const Node& document);

// Puts every mapping of a normalised project into output order: known records in attribute
// order, map-typed values sorted with NaturalLess; top level name, services, networks,
// volumes, secrets, configs, then x-* fields sorted.
void OrderForOutput(Node& document);

} // namespace nubo::compose
