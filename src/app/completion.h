#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "cli/io.h"

namespace nubo::app {

// The hidden flag the shell completion scripts end their call with:
//   nubo WORD... CURRENT --generate-shell-completion
// where WORD... are the words already typed and CURRENT the (possibly empty) word being completed.
inline constexpr const char* kCompletionFlag = "--generate-shell-completion";

bool IsCompletionRequest(const std::vector<std::string>& args);

// Whether `args` run `nubo completion`, which needs neither configuration nor platform.
bool IsCompletionScriptRequest(const std::vector<std::string>& args);

// The completion script of `shell` (bash, zsh or fish); contrib/completion holds the same files.
std::optional<std::string_view> CompletionScript(std::string_view shell);

// The hidden application of one command, `nubo completion SHELL`, which prints the script for
// `source <(nubo completion bash)`. Kept apart from the command tree: it runs at every shell start,
// so it reads no configuration and starts no release check.
App CompletionScriptApp();

// Prints the candidates for CURRENT, one a line: the flags of the command the typed words select
// when CURRENT starts with "-", else its visible subcommands. Nothing when a flag value is
// expected, so that the shell offers file names.
void PrintCompletions(const App& app, const std::vector<std::string>& args, std::ostream& out);

} // namespace nubo::app
