#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::util {

// One character of a UTF-8 text.
struct Utf8Char {
  char32_t rune = 0;
  std::size_t length = 0;
  bool valid = false; // false for a malformed byte: rune is then U+FFFD and length 1
};

// How much of a sequence DecodeUtf8 checks. Only kWellFormed is Unicode's rule; the two looser
// ones keep the counting of callers that have always read text so (table padding, natural order).
enum class Utf8Check {
  kWellFormed,           // no overlong forms, surrogates or values past U+10FFFF
  kLeadAndContinuations, // a lead byte C2-F4 and its continuation bytes; the value is not checked
  kBitPatterns,          // any 110xxxxx, 1110xxxx or 11110xxx lead and its continuation bytes
};

// Decodes the sequence starting at `at`, which must be inside `text`.
Utf8Char DecodeUtf8(std::string_view text, std::size_t at, Utf8Check check = Utf8Check::kWellFormed);

// Byte offset of the first ill-formed sequence, or nullopt when the text is well-formed UTF-8.
std::optional<std::size_t> FindInvalidUtf8(std::string_view text);

// Appends the UTF-8 encoding of `rune`.
void AppendUtf8(std::string& out, char32_t rune);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal bad prefix, as
// decoders usually do); well-formed text comes back unchanged.
std::string ReplaceInvalidUtf8(std::string_view text);

} // namespace nubo::util
