/*
 * Sorts command arguments in one pass into values and switches, stopping with an error at the
 * first one that fits neither.
 */
#include "command_line.h"

#include <optional>

namespace nubo::platform {

std::string ParsedFlags::Value(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

util::Result<ParsedFlags> ParseFlags(const std::vector<std::string>& args,
                                     const std::set<std::string>& valued,
                                     const std::set<std::string>& switches) {
  ParsedFlags parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) {
      return util::Error("unexpected argument " + arg);
    }
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    if (const std::size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // A switch written with "=" falls through to the valued flags, and is unknown unless it is
    // listed there too.
    if (switches.count(name) != 0 && !value) {
      parsed.switches.insert(name);
      continue;
    }
    if (valued.count(name) == 0) {
      return util::Error("unknown flag --" + name);
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        return util::Error("flag --" + name + " needs a value");
      }
      // The next argument is taken as it stands, even if it starts with "--"; a repeated flag
      // keeps its last value.
      value = args[++i];
    }
    parsed.values[name] = *value;
  }
  return parsed;
}

} // namespace nubo::platform
