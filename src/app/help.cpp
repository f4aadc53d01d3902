/*
 * Renders the plain-text help from the command tree. Both printers turn commands and flags into
 * rows of two cells first, because the column width is known only once every row exists, and then
 * write the rows under their section headings. Sections with nothing to show are left out of a
 * command's help. Each printer flushes the stream at its end.
 */
#include "app/help.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace nubo::app {
namespace {

constexpr const char* kIndent = "   ";
constexpr const char* kHelpFlagRow = "--help, -h";
constexpr const char* kHelpFlagUsage = "show help";
constexpr const char* kHelpCommandUsage = "Shows a list of commands or help for one command";

using Rows = std::vector<std::pair<std::string, std::string>>;

// Two aligned columns, the right one starting two spaces after the widest left cell.
void writeColumns(std::ostream& out, const Rows& rows) {
  // Widths are counted in bytes, so the columns line up for ASCII names; a multi-byte character
  // would shift its row.
  std::size_t width = 0;
  for (const auto& row : rows) {
    width = std::max(width, row.first.size());
  }
  for (const auto& [left, right] : rows) {
    out << kIndent << left;
    if (!right.empty()) {
      // With a widest left cell of 12, "list, ls" (8) gets 12 - 8 + 2 = 6 spaces. A row without
      // right text gets no trailing blanks.
      out << std::string(width - left.size() + 2, ' ') << right;
    }
    out << '\n';
  }
}

// `withHelpCommand` adds a row for a word that is no entry in `commands`: the runner handles
// "help" and "h" itself inside a group.
Rows commandRows(const std::vector<Command>& commands, bool withHelpCommand) {
  Rows rows;
  for (const Command& command : commands) {
    if (command.hidden) {
      continue;
    }
    std::string names = command.name;
    for (const std::string& alias : command.aliases) {
      names += ", " + alias;
    }
    rows.emplace_back(names, command.usage);
  }
  if (withHelpCommand) {
    rows.emplace_back("help, h", kHelpCommandUsage);
  }
  return rows;
}

Rows flagRows(const Command& command) {
  Rows rows;
  for (const Flag& flag : command.flags) {
    // The placeholder follows both spellings, as in "--file value, -f value"; a boolean flag takes
    // no following word, so it shows none.
    const std::string placeholder = flag.kind == FlagKind::kBool ? "" : " value";
    std::string left = "--" + flag.name + placeholder;
    if (!flag.alias.empty()) {
      left += ", -" + flag.alias + placeholder;
    }
    std::string right = flag.usage;
    if (!flag.defaultText.empty()) {
      right += " (default: " + flag.defaultText + ")";
    }
    rows.emplace_back(left, right);
  }
  if (!command.hideHelp) {
    rows.emplace_back(kHelpFlagRow, kHelpFlagUsage);
  }
  return rows;
}

} // namespace

void PrintAppHelp(std::ostream& out, const App& app) {
  out << "NAME:\n" << kIndent << app.name << " - " << app.usage << "\n\n";
  out << "USAGE:\n"
      << kIndent << app.name << " [global options] command [command options] [arguments...]\n\n";
  out << "COMMANDS:\n";
  // No help row here, because the runner does not accept "help" as a word at the top level, only
  // the flag.
  writeColumns(out, commandRows(app.commands, false));
  out << "\nGLOBAL OPTIONS:\n";
  writeColumns(out, Rows{{kHelpFlagRow, kHelpFlagUsage}});
  out.flush();
}

void PrintCommandHelp(std::ostream& out, const Command& command, const std::string& fullName) {
  out << "NAME:\n" << kIndent << fullName << " - " << command.usage << "\n\n";
  out << "USAGE:\n" << kIndent << fullName;
  if (command.IsGroup()) {
    out << " command [command options]";
  } else {
    out << " [command options]";
  }
  if (!command.argsUsage.empty()) {
    out << ' ' << command.argsUsage;
  } else if (command.IsGroup()) {
    out << " [arguments...]";
  }
  out << "\n";
  if (!command.aliases.empty()) {
    std::string aliases;
    for (const std::string& alias : command.aliases) {
      aliases += (aliases.empty() ? "" : ", ") + alias;
    }
    out << "\nALIASES:\n" << kIndent << aliases << "\n";
  }
  if (!command.description.empty()) {
    out << "\nDESCRIPTION:\n" << kIndent << command.description << "\n";
  }
  if (command.IsGroup()) {
    out << "\nCOMMANDS:\n";
    // `hideHelp` drops the row in step with the runner, which then treats "help" as an ordinary
    // word.
    writeColumns(out, commandRows(command.subcommands, !command.hideHelp));
  }
  // Empty only for a command that has no flags and also hides its help.
  Rows flags = flagRows(command);
  if (!flags.empty()) {
    out << "\nOPTIONS:\n";
    writeColumns(out, flags);
  }
  out.flush();
}

} // namespace nubo::app
