#pragma once

#include <string>
#include <string_view>

namespace nubo::util {

// How Quote writes what it does not keep as it is. Every style escapes `"` and `\` with a
// backslash and writes a malformed UTF-8 byte as \xNN.
enum class QuoteStyle {
  // Go's %q escapes \a \b \f \n \r \t \v, other control bytes as \xNN; all well-formed non-ASCII
  // text kept as it is.
  kGo,
  // As kGo, but non-ASCII characters that do not print (separators, format and private-use
  // characters) written as \uNNNN or \UNNNNNNNN: the form of the compose file messages.
  kGoPrintable,
  // A YAML double-quoted scalar: also \0 \e \N \L \P, upper-case hex, \xNN up to U+00FF and
  // everything outside YAML's printable set escaped.
  kYaml,
  // Byte by byte, no decoding: every byte outside printable ASCII as \xNN.
  kBytes,
};

// `text` in double quotes, escaped by `style`.
std::string Quote(std::string_view text, QuoteStyle style = QuoteStyle::kGo);

// What a YAML scalar may carry unescaped (a line feed among it); astral characters are escaped
// too, as other writers of the format do.
bool IsYamlPrintable(char32_t rune);

} // namespace nubo::util
