/*
 * Answers the shells' completion calls and hands out the scripts that make them. A script runs the
 * program again with the typed words and a closing flag; IsCompletionRequest recognises that call,
 * and PrintCompletions follows the words down the command tree, then prints the matching flags or
 * subcommands. A separate one-command App prints the script itself. The shell reads standard
 * output as it stands, so it must carry nothing but candidates or the script.
 */
#include "app/completion.h"

#include <array>
#include <utility>

namespace nubo::app {
namespace {

constexpr const char* kCompletionCommand = "completion";

// The scripts call back into nubo with the words typed so far and the completion flag; contrib/
// completion holds copies of them, which a test keeps equal to these.
constexpr std::string_view kBashScript =
    R"script(# bash completion for nubo. Load it with `source <(nubo completion bash)`, or install it as
# /usr/share/bash-completion/completions/nubo.
_nubo() {
  local cur="${COMP_WORDS[COMP_CWORD]}"
  local IFS=$'\n'
  local candidates
  candidates=$("${COMP_WORDS[0]}" "${COMP_WORDS[@]:1:COMP_CWORD-1}" "$cur" --generate-shell-completion 2>/dev/null)
  if [ -n "$candidates" ]; then
    COMPREPLY=($(compgen -W "$candidates" -- "$cur"))
  else
    COMPREPLY=()
  fi
}
complete -o default -o bashdefault -F _nubo nubo
)script";

// Splitting empty output by lines still gives one empty element; the `:#` filter removes it, so
// that the count test can fall back to file names.
constexpr std::string_view kZshScript = R"script(#compdef nubo
# zsh completion for nubo. Load it with `source <(nubo completion zsh)` once compinit has run, or
# put this file in a folder of $fpath.
_nubo() {
  local -a candidates
  candidates=("${(@f)$(${words[1]} ${words[2,CURRENT-1]} "${words[CURRENT]}" --generate-shell-completion 2>/dev/null)}")
  candidates=(${candidates:#})
  if (( ${#candidates} )); then
    compadd -a candidates
  else
    _files
  fi
}
compdef _nubo nubo
)script";

constexpr std::string_view kFishScript =
    R"script(# fish completion for nubo. Load it with `nubo completion fish | source`, or install it as
# ~/.config/fish/completions/nubo.fish.
function __nubo_complete
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    $words[1] $words[2..-1] "$current" --generate-shell-completion 2>/dev/null
end
complete -c nubo -a '(__nubo_complete)'
)script";

// Finds the flag a dashed word names, by long name or alias, so the caller can tell whether the
// next word is its value. For "--size=10" it returns null, as the value is already there and the
// next word must not be skipped.
const Flag* findFlag(const Command& command, const std::string& word) {
  std::string name = word.substr(word.rfind("--", 0) == 0 ? 2 : 1);
  if (name.find('=') != std::string::npos) {
    return nullptr; // value given inline
  }
  for (const Flag& flag : command.flags) {
    // The empty-alias test matters for a bare "--", whose stripped name is empty and would
    // otherwise match a flag without an alias.
    if (flag.name == name || (!flag.alias.empty() && flag.alias == name)) {
      return &flag;
    }
  }
  return nullptr;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

bool IsCompletionRequest(const std::vector<std::string>& args) {
  return !args.empty() && args.back() == kCompletionFlag;
}

// For `auth tokens cr` plus the completion flag, the flag is dropped, "cr" becomes the current
// word, and "auth" and "tokens" select the level whose subcommands are matched against "cr".
void PrintCompletions(const App& app, const std::vector<std::string>& args, std::ostream& out) {
  // The last argument is dropped unchecked, so callers test IsCompletionRequest first.
  std::vector<std::string> words(args.begin(), args.end() - (args.empty() ? 0 : 1));
  std::string current;
  if (!words.empty()) {
    current = words.back();
    words.pop_back();
  }

  const std::vector<Command>* level = &app.commands;
  const Command* command = nullptr;
  bool expectingValue = false;
  for (const std::string& word : words) {
    if (expectingValue) {
      expectingValue = false;
      continue;
    }
    if (command != nullptr && command->skipFlagParsing) {
      continue;
    }
    if (startsWith(word, "-") && word != "-") {
      const Flag* flag = command == nullptr ? nullptr : findFlag(*command, word);
      // An unknown flag, or one before the first command, counts as taking no value, so the next
      // word can still select a command.
      expectingValue = flag != nullptr && flag->kind != FlagKind::kBool;
      continue;
    }
    // A word that matches no subcommand is taken as a positional argument and leaves the level as
    // it is. Hidden commands match here too, so their flags complete once the name is typed.
    for (const Command& candidate : *level) {
      if (candidate.HasName(word)) {
        command = &candidate;
        level = &candidate.subcommands;
        break;
      }
    }
  }
  if (expectingValue) {
    return;
  }

  if (startsWith(current, "-")) {
    if (command == nullptr || command->skipFlagParsing) {
      if (startsWith("--help", current)) {
        out << "--help\n";
      }
      return;
    }
    for (const Flag& flag : command->flags) {
      // Only long names are offered: "-" matches them all, while "-n" matches none.
      if (startsWith("--" + flag.name, current)) {
        out << "--" << flag.name << '\n';
      }
    }
    if (!command->hideHelp && startsWith("--help", current)) {
      out << "--help\n";
    }
    return;
  }
  for (const Command& candidate : *level) {
    if (!candidate.hidden && startsWith(candidate.name, current)) {
      out << candidate.name << '\n';
    }
  }
}

bool IsCompletionScriptRequest(const std::vector<std::string>& args) {
  return !args.empty() && args.front() == kCompletionCommand;
}

// The match is exact, so "Bash" gives nothing. The returned view points at a constant with static
// lifetime and needs no copy.
std::optional<std::string_view> CompletionScript(std::string_view shell) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kScripts = {{
      {"bash", kBashScript},
      {"zsh", kZshScript},
      {"fish", kFishScript},
  }};
  for (const auto& [name, script] : kScripts) {
    if (name == shell) {
      return script;
    }
  }
  return std::nullopt;
}

App CompletionScriptApp() {
  Command command;
  command.name = kCompletionCommand;
  command.usage = "Print the shell completion script";
  command.argsUsage = "bash|zsh|fish";
  command.hidden = true;
  command.action = [](Context& ctx) {
    const std::optional<std::string_view> script =
        ctx.args.size() == 1 ? CompletionScript(ctx.args.front()) : std::nullopt;
    // No argument, several arguments and an unknown shell all end up here, before anything is
    // written to standard output.
    if (!script) {
      return Outcome::UsageError(util::Error("completion needs one shell: bash, zsh or fish"));
    }
    ctx.io.out << *script;
    ctx.io.out.flush();
    return Outcome::Success();
  };
  return App{"nubo", "", {command}};
}

} // namespace nubo::app
