#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "config/compose/node.h"
#include "config/compose/project.h"
#include "config/compose/template.h"
#include "util/result.h"

namespace nubo::config {

using ComposeProject = compose::Project;

// Loads a compose file for `apply`: the env file (or ".env" here) into the process environment,
// the ".env" beside the compose file and the process environment for interpolation, the given
// project name forced, then every secret and config made inline. "-" reads `in`; loader warnings
// go to `err`, one per line.
util::Result<ComposeProject> NewComposeProjectFromFile(const std::string& filePath,
                                                       const std::string& projectName,
                                                       const std::string& envFilePath, std::istream& in,
                                                       std::ostream& err);

// Reads only the names of services (with their "io.nubo.kind" label), volumes, secrets and
// configs, without interpolation or validation, for `destroy`.
util::Result<ComposeProject> NewComposeProjectFromFileWithNameOnly(const std::string& filePath,
                                                                   const std::string& projectName);

// A project of services that carry only their names.
ComposeProject NewComposeProjectWithNameOnly(const std::vector<std::string>& names,
                                             const std::string& projectName);

// The label kept by the raw read.
inline constexpr const char* kKindLabel = "io.nubo.kind";

namespace detail {
// One entry of a section of the raw read: its name and the labels kept.
struct ComposeSection {
  std::string name;
  compose::Node labels = compose::Node::Map();
};

// `environment` resolves the "environment" sources: the process environment with the env file's
// variables. The entries are filled in where they are: pass the section moved unless it is needed
// again.
util::Result<compose::Node> LoadConfigs(compose::Node configs, const compose::VariableLookup& environment);
util::Result<compose::Node> LoadSecrets(compose::Node secrets, const compose::VariableLookup& environment);
std::vector<ComposeSection> GetComposeSections(const compose::Node& document, const std::string& section);
compose::Node GetSectionLabels(const compose::Node& entry);
} // namespace detail

} // namespace nubo::config
