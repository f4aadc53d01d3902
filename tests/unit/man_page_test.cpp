/*
 * Renders command trees with WriteManPage and searches the roff text for the expected pieces. A
 * small tree built by hand pins the exact markup, escaping and hiding of commands. The tree from
 * NewApp is then walked recursively, so a command or flag added to it is checked with no change
 * here.
 */
#include "app/man_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "app/tree.h"
#include "support/text_helpers.h"

namespace nubo::app {
namespace {

using testing::Contains;

// The version and date are fixed, so the header line can be compared literally.
std::string page(const App& app) {
  std::ostringstream out;
  WriteManPage(out, app, "1.2.3", "2026-12-17");
  return out.str();
}

Command named(std::string name, std::string usage) {
  Command command;
  command.name = std::move(name);
  command.usage = std::move(usage);
  return command;
}

// The hidden command is placed both at the top level and under "tokens", because either level
// could leak its name.
TEST(ManPage, ShowsEveryVisibleCommandAndFlagLiterally) {
  Command hidden = named("secret", "Never listed");
  hidden.hidden = true;
  Command create = named("create", "Create a token");
  create.argsUsage = "NAME";
  create.flags = {{"output", "o", FlagKind::kPath, "Write the token to a file", false, ""},
                  {"expires-in", "", FlagKind::kText, "How long it lasts", false, "90d"},
                  {"json", "", FlagKind::kBool, "Print JSON", false, ""}};
  Command tokens = named("tokens", "Manage tokens");
  // The braces copy the commands, so each one has to be complete before it is added to its parent.
  tokens.subcommands = {create, hidden};
  Command list = named("list", "List services");
  list.aliases = {"ls"};
  list.description = ".starts with a dot\nback\\slash";
  const App app{"nubo", "the client", {tokens, list, hidden}};

  const std::string text = page(app);
  // Hyphens are escaped as "\-" even inside the date, since roff may otherwise print a plain one
  // as a typographic hyphen.
  EXPECT_TRUE(text.starts_with(".TH NUBO 1 \"2026\\-12\\-17\" \"nubo 1.2.3\" \"User Commands\"\n")) << text;
  for (const std::string& part : {
           std::string(".SS \"nubo tokens \\fIcommand\\fR\"\nManage tokens.\n"),
           std::string(".SS \"nubo tokens create [\\fIoptions\\fR] NAME\"\nCreate a token.\n"),
           std::string(".TP\n\\fB\\-\\-output\\fR \\fIvalue\\fR, \\fB\\-o\\fR \\fIvalue\\fR\nWrite the token "
                       "to a file\n"),
           std::string("\\fB\\-\\-expires\\-in\\fR \\fIvalue\\fR\nHow long it lasts (default: 90d)\n"),
           std::string(".TP\n\\fB\\-\\-json\\fR\nPrint JSON\n"),
           std::string(".SS \"nubo list\"\nList services.\n.br\nAlso: \\fBls\\fR.\n"),
           // A line starting with a dot would be a roff request; a backslash an escape.
           std::string(".PP\n\\&.starts with a dot\nback\\eslash\n"),
       }) {
    EXPECT_TRUE(Contains(text, part)) << part << "\nnot in\n" << text;
  }
  EXPECT_FALSE(Contains(text, "secret")) << text;
}

// The page of the real tree names every visible command path and every flag of it.
TEST(ManPage, CoversTheWholeCommandTree) {
  Handlers handlers = NewHandlers(config::AppConfig{}, server::Server{});
  const App app = NewApp(handlers);
  const std::string text = page(app);
  // A std::function and not auto, because the lambda calls itself by name. A hidden command
  // returns before its subcommands are visited, so nothing below it is expected in the page.
  const std::function<void(const Command&, const std::string&)> check = [&](const Command& command,
                                                                            const std::string& parent) {
    if (command.hidden) {
      return;
    }
    const std::string path = parent + " " + command.name;
    std::string shown;
    // The expected text gets the same hyphen escaping as the page: "dry-run" has to be searched
    // for as "dry\-run".
    for (const char c : path) {
      shown += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    // The closing quote is left out because options or argument names may follow the path in the
    // heading.
    EXPECT_TRUE(Contains(text, ".SS \"" + shown)) << path;
    for (const Flag& flag : command.flags) {
      std::string name;
      for (const char c : flag.name) {
        name += c == '-' ? std::string("\\-") : std::string(1, c);
      }
      EXPECT_TRUE(Contains(text, "\\fB\\-\\-" + name + "\\fR")) << path << " --" << flag.name;
    }
    for (const Command& sub : command.subcommands) {
      check(sub, path);
    }
  };
  for (const Command& command : app.commands) {
    check(command, app.name);
  }
}

} // namespace
} // namespace nubo::app
