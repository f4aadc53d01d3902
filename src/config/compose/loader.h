#pragma once

#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/compose/project.h"
#include "config/compose/template.h"
#include "config/compose/yaml_reader.h"
#include "util/result.h"

namespace nubo::compose {

struct LoadOptions {
  std::vector<std::string> configFiles; // "-" reads standardInput
  std::istream* standardInput = nullptr;
  std::map<std::string, std::string> environment; // the project environment for interpolation
  std::string projectName;                        // forced name; empty to take it from the file
  std::string home;                               // for "~" in paths
  WarningSink warn;                               // warnings (unset variables, obsolete version...)
  YamlLimits limits;
};

// Loads, interpolates, merges, validates and normalises compose files into one project.
util::Result<Project> LoadProject(const LoadOptions& options);

// Lower-cases a name and keeps only [a-z0-9_-], without leading "_" or "-".
std::string NormalizeProjectName(std::string_view name);

// The error for a forced project name that is not in normal form, or Ok.
util::Status CheckProjectName(std::string_view name);

} // namespace nubo::compose
