#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "util/result.h"

namespace nubo::platform {

// Flags of one administration command: "--name value" or "--name=value" for the ones in
// `valued`, bare "--name" for the ones in `switches`. Anything else is an error naming it.
struct ParsedFlags {
  std::map<std::string, std::string> values;
  std::set<std::string> switches;

  bool Has(const std::string& name) const { return values.count(name) != 0 || switches.count(name) != 0; }
  std::string Value(const std::string& name) const;
};

util::Result<ParsedFlags> ParseFlags(const std::vector<std::string>& args,
                                     const std::set<std::string>& valued,
                                     const std::set<std::string>& switches);

} // namespace nubo::platform
