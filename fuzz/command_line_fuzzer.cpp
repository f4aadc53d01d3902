// The command line against the real command tree (words separated by NUL bytes): each level's
// flags are parsed and the group's first argument selects the next level, as the runner does,
// but no action or guard runs.
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/help.h"
#include "app/parser.h"
#include "app/tree.h"
#include "fuzz_text.h"

namespace {

using namespace nubo;

const app::Command& root() {
  static app::Handlers handlers =
      app::NewHandlers(config::AppConfig{"https://api.test", "token", "acc", false},
                       server::Server("token", "https://api.test"));
  static const app::Command command = [] {
    app::App application = app::NewApp(handlers);
    app::Command top;
    top.name = application.name;
    top.subcommands = std::move(application.commands);
    return top;
  }();
  return command;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> words = fuzz::SplitAtNul(fuzz::AsText(data, size));
  const app::Command* command = &root();
  std::span<const std::string> rest(words);
  std::vector<std::string> remaining; // the words after a subcommand's name
  std::string fullName = "nubo";
  for (;;) {
    auto parsed = app::ParseFlags(*command, rest);
    if (!parsed) {
      return 0;
    }
    (void)app::CheckRequiredFlags(*command, parsed->flags);
    for (const app::Flag& flag : command->flags) {
      (void)parsed->flags.String(flag.name);
      (void)parsed->flags.StringList(flag.name);
      (void)parsed->flags.Bool(flag.name);
      (void)parsed->flags.Uint(flag.name);
    }
    if (!command->IsGroup() || parsed->args.empty()) {
      std::ostringstream help;
      app::PrintCommandHelp(help, *command, fullName);
      return 0;
    }
    const app::Command* next = nullptr;
    for (const app::Command& sub : command->subcommands) {
      if (sub.HasName(parsed->args.front())) {
        next = &sub;
      }
    }
    if (next == nullptr) {
      return 0;
    }
    remaining.assign(parsed->args.begin() + 1, parsed->args.end());
    rest = remaining;
    fullName += " " + next->name;
    command = next;
  }
}
