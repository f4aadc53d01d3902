#include "cli/messages.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "util/terminal_text.h"

namespace nubo::cli {
namespace {

// Messages carry names and texts from the platform: those may add lines but never drive the terminal.
// Flushed at once so that messages and prompts on the two streams appear in the order written.
void writeMessage(std::ostream& stream, std::string_view text) {
  if (util::FindTerminalUnsafe(text, util::LineBreaks::kKeep) == std::string_view::npos) {
    stream.write(text.data(), static_cast<std::streamsize>(text.size())).flush();
    return;
  }
  const std::string safe = util::TerminalSafe(text, util::LineBreaks::kKeep);
  stream.write(safe.data(), static_cast<std::streamsize>(safe.size())).flush();
}

} // namespace

void PrintMessage(std::ostream& out, std::string_view text) { writeMessage(out, text); }

void PrintError(std::ostream& err, std::string_view text) { writeMessage(err, text); }

void PrintJson(std::ostream& out, std::string_view document) {
  out.write(document.data(), static_cast<std::streamsize>(document.size())).put('\n').flush();
}

void WriteOutput(std::ostream& out, std::string_view bytes) {
  if (out.rdbuf() != std::cout.rdbuf()) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush();
    return;
  }
  // The stream would split a large write into its buffer's share and the rest.
  if (!out.flush()) {
    return;
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      out.setstate(std::ios::badbit);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void PrintUnauthenticatedError(std::ostream& err) {
  PrintError(err, std::string_view("Cannot perform this action.\nYou need to login first, please run the "
                                   "following command:\n\tnubo auth login\n"));
}

} // namespace nubo::cli
