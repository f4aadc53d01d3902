#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text helpers shared by the template, interpolation and dotenv code.
namespace nubo::compose {

struct DecodedRune {
  char32_t rune = 0;
  std::size_t length = 0;
  bool valid = false; // false for a malformed byte; rune is then U+FFFD and length 1
};

// Decodes the UTF-8 sequence starting at `pos` (which must be inside `text`).
DecodedRune DecodeRune(std::string_view text, std::size_t pos);

// Appends the UTF-8 encoding of `rune`.
void AppendRune(std::string& out, char32_t rune);

// The double-quoted form of `text` our error messages use everywhere: quote, backslash and
// control characters escaped with a backslash (\n, \t, \xHH), other unprintable characters as
// \uHHHH, malformed UTF-8 bytes as \xHH; printable UTF-8 is kept as is.
std::string QuoteString(std::string_view text);

// White space as the dotenv reader and the trimming of values understand it (ASCII white
// space, NEL, no-break space and the other Unicode space separators).
bool IsUnicodeSpace(char32_t rune);

} // namespace nubo::compose
