/*
 * Decodes UTF-8 one rune at a time, with a validity scan built on the decoder.
 */
#include "config/compose/yaml_utf8.h"

namespace nubo::compose {

// `pos` must be below text.size(), since the lead byte is read unchecked. Each failure moves one
// byte, so a caller's loop keeps going forward and resumes right after the bad lead.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t rune = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    rune = lead & 0x1Fu;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    rune = lead & 0x0Fu;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    rune = lead & 0x07u;
    minimum = 0x10000;
  } else {
    ++pos;
    return kInvalidRune;
  }
  if (pos + length > text.size()) {
    ++pos;
    return kInvalidRune;
  }
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char b = byte(pos + k);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kInvalidRune;
    }
    rune = (rune << 6) | (b & 0x3Fu);
  }
  // The minimum catches overlong forms: C0 80 gives 0, below 0x80.
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    ++pos;
    return kInvalidRune;
  }
  pos += length;
  return rune;
}

std::optional<std::size_t> FindInvalidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Kept because decoding moves `pos` even on failure.
    std::size_t start = pos;
    if (DecodeUtf8(text, pos) == kInvalidRune) {
      return start;
    }
  }
  return std::nullopt;
}

} // namespace nubo::compose
