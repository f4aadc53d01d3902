#pragma once

#include <ostream>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace nubo::cli {

// Writes a complete message to standard output (the handler's `out`); no newline is added. Controls other
// than newline and tab are shown, not obeyed (util::TerminalSafe): a sequence meant for the terminal
// is written to the stream directly.
void PrintMessage(std::ostream& out, std::string_view text);
// Writes a complete message to standard error (the handler's `err`), shown as PrintMessage shows it.
void PrintError(std::ostream& err, std::string_view text);

template <typename... Args>
void PrintMessage(std::ostream& out, fmt::format_string<Args...> format, Args&&... args) {
  PrintMessage(out, std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

template <typename... Args>
void PrintError(std::ostream& err, fmt::format_string<Args...> format, Args&&... args) {
  PrintError(err, std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// Writes a JSON document and a newline to standard output: under --json the only thing written there.
void PrintJson(std::ostream& out, std::string_view document);

// Writes `bytes` as they are and flushes: when `out` is the process's standard output, with one
// write of the descriptor after what the stream still held, so output received in a batch goes out
// in one system call. A failed write leaves `out` failed.
void WriteOutput(std::ostream& out, std::string_view bytes);

// The fixed text shown when no valid login is present.
void PrintUnauthenticatedError(std::ostream& err);

} // namespace nubo::cli
