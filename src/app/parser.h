#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/command.h"
#include "util/result.h"

namespace nubo::app {

struct ParsedArgs {
  FlagValues flags;
  std::vector<std::string> args;
  bool help = false;
};

// Parses one command's flags from `words` (the words after the command's name). Accepted forms:
// `-p x`, `--project x`, `--project=x`, `-project x`, joined one-letter flags (`-it`), repeated
// list flags; `--` ends the flags. Flags may follow positional arguments, except for groups and
// commands whose flags end at their first argument: there the first positional word and all
// after it are arguments.
util::Result<ParsedArgs> ParseFlags(const Command& command, std::span<const std::string> words);

// "Required flag \"file\" not set" when a required flag was not given.
util::Status CheckRequiredFlags(const Command& command, const FlagValues& flags);

// Parses the true/false forms a boolean flag accepts.
util::Result<bool> ParseBool(const std::string& text);

} // namespace nubo::app
