#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nubo::util {

// Whether a text keeps its newlines (a message of several lines) or shows them as "^J" (a table cell,
// which a line break would split).
enum class LineBreaks { kReplace, kKeep };

// Offset of the first byte TerminalSafe would change, npos when the text is safe as it is.
std::size_t FindTerminalUnsafe(std::string_view text, LineBreaks breaks);

// Appends `text` with everything a terminal would act on made visible instead: C0 controls but tab
// (and newline when kept) and DEL in caret notation ("^[", "^M", "^?"); C1 controls, whether encoded
// (U+0080..U+009F) or stray bytes 0x80..0x9F outside any valid sequence, and the bidirectional
// embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069) as U+FFFD. Everything else,
// other ill-formed bytes included, is copied as it is.
void AppendTerminalSafe(std::string& out, std::string_view text, LineBreaks breaks);

// AppendTerminalSafe into a new string; a safe text is copied whole.
std::string TerminalSafe(std::string_view text, LineBreaks breaks);

} // namespace nubo::util
