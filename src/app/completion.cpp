#include "app/completion.h"

namespace nubo::app {
namespace {

const Flag* findFlag(const Command& command, const std::string& word) {
  std::string name = word.substr(word.rfind("--", 0) == 0 ? 2 : 1);
  if (name.find('=') != std::string::npos) {
    return nullptr; // value given inline
  }
  for (const Flag& flag : command.flags) {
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

void PrintCompletions(const App& app, const std::vector<std::string>& args, std::ostream& out) {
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
      expectingValue = flag != nullptr && flag->kind != FlagKind::kBool;
      continue;
    }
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

} // namespace nubo::app
