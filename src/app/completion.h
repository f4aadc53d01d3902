#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/command.h"

namespace nubo::app {

// The hidden flag the shell completion scripts end their call with:
//   nubo WORD... CURRENT --generate-shell-completion
// where WORD... are the words already typed and CURRENT the (possibly empty) word being completed.
inline constexpr const char* kCompletionFlag = "--generate-shell-completion";

bool IsCompletionRequest(const std::vector<std::string>& args);

// Prints the candidates for CURRENT, one a line: the flags of the command the typed words select
// when CURRENT starts with "-", else its visible subcommands. Nothing when a flag value is
// expected, so that the shell offers file names.
void PrintCompletions(const App& app, const std::vector<std::string>& args, std::ostream& out);

} // namespace nubo::app
