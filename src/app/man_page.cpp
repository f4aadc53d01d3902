/*
 * Walks the command tree and writes it as one roff document: header, fixed sections, then a
 * subsection for each visible command, parents before their subcommands. Text from the tree passes
 * through the escaping helper, while markup such as font changes is written raw around it. Mixing
 * the two up would either print the markup or let the text act as markup.
 */
#include "app/man_page.h"

#include <string>

#include "util/text.h"

namespace nubo::app {
namespace {

// Text as roff shows it literally: backslashes escaped, a hyphen kept a hyphen (not a dash that
// breaks copying a flag), and a line that would start with a control character guarded.
std::string roff(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each call assumes it begins a line, so a leading dot is guarded even in mid-line, where the
  // zero-width `\&` shows nothing.
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart && (c == '.' || c == '\'')) {
      out += "\\&";
    }
    // Works byte by byte in a single pass, so an inserted backslash is not escaped again: `a-b\c`
    // becomes `a\-b\ec`.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

void writeFlags(std::ostream& out, const Command& command) {
  for (const Flag& flag : command.flags) {
    // Already markup, so it must not go through roff(), which would escape its backslashes.
    const std::string value = flag.kind == FlagKind::kBool ? "" : " \\fIvalue\\fR";
    out << ".TP\n\\fB" << roff("--" + flag.name) << "\\fR" << value;
    if (!flag.alias.empty()) {
      out << ", \\fB" << roff("-" + flag.alias) << "\\fR" << value;
    }
    out << '\n' << roff(flag.usage);
    if (!flag.defaultText.empty()) {
      out << " (default: " << roff(flag.defaultText) << ")";
    }
    if (flag.required) {
      out << " (required)";
    }
    out << '\n';
  }
}

// Depth first, with `parent` growing on the way down: "nubo", "nubo auth", "nubo auth tokens". A
// hidden command takes its whole subtree out of the page.
void writeCommand(std::ostream& out, const Command& command, const std::string& parent) {
  if (command.hidden) {
    return;
  }
  const std::string path = parent + " " + command.name;
  // The quotes make the path and its arguments a single heading argument despite the spaces.
  out << ".SS \"" << roff(path);
  if (command.IsGroup()) {
    out << " \\fIcommand\\fR";
  } else if (!command.flags.empty()) {
    out << " [\\fIoptions\\fR]";
  }
  if (!command.argsUsage.empty()) {
    out << " " << roff(command.argsUsage);
  }
  // Ends the usage as a sentence without doubling a full stop it already has.
  out << "\"\n" << roff(command.usage) << (command.usage.ends_with('.') ? "\n" : ".\n");
  if (!command.aliases.empty()) {
    out << ".br\nAlso: ";
    for (std::size_t i = 0; i < command.aliases.size(); ++i) {
      out << (i == 0 ? "" : ", ") << "\\fB" << roff(command.aliases[i]) << "\\fR";
    }
    out << ".\n";
  }
  if (!command.description.empty()) {
    out << ".PP\n" << roff(command.description) << '\n';
  }
  writeFlags(out, command);
  for (const Command& sub : command.subcommands) {
    writeCommand(out, sub, path);
  }
}

} // namespace

void WriteManPage(std::ostream& out, const App& app, std::string_view version, std::string_view date) {
  out << ".TH " << roff(util::ToUpperAscii(app.name)) << " 1 \"" << roff(date) << "\" \"" << roff(app.name)
      << " " << roff(version) << "\" \"User Commands\"\n";
  out << ".SH NAME\n" << roff(app.name) << " \\- " << roff(app.usage) << '\n';
  out << ".SH SYNOPSIS\n\\fB" << roff(app.name)
      << "\\fR \\fIcommand\\fR [\\fIoptions\\fR] [\\fIarguments\\fR]\n";
  out << ".SH DESCRIPTION\nEvery command takes \\fB\\-\\-help\\fR (\\fB\\-h\\fR); \\fB" << roff(app.name)
      << " \\-\\-version\\fR prints the version.\n";
  out << ".SH COMMANDS\n";
  for (const Command& command : app.commands) {
    writeCommand(out, command, app.name);
  }
  out << ".SH FILES\n.TP\n\\fI~/.config/nubo/config.json\\fR\n"
         "The login and the API address, readable by the user alone; NUBO_CONFIG_DIR or XDG_CONFIG_HOME "
         "move it.\n";
}

} // namespace nubo::app
