#include "config/compose/template_text.h"

#include <fmt/format.h>

namespace nubo::compose {
namespace {

bool inRange(char32_t rune, char32_t low, char32_t high) { return rune >= low && rune <= high; }

// Approximates "printable" (letters, marks, numbers, punctuation, symbols, ASCII space) for
// non-ASCII characters by excluding the known control, format, separator and private ranges.
bool isPrintableNonAscii(char32_t rune) {
  return !(inRange(rune, 0x80, 0xA0) || rune == 0xAD || rune == 0x61C || rune == 0x1680 || rune == 0x180E ||
           inRange(rune, 0x2000, 0x200F) || inRange(rune, 0x2028, 0x202F) || inRange(rune, 0x205F, 0x206F) ||
           rune == 0x3000 || inRange(rune, 0xD800, 0xF8FF) || rune == 0xFEFF ||
           inRange(rune, 0xFFF0, 0xFFFB) || inRange(rune, 0xFFFE, 0xFFFF) ||
           inRange(rune, 0xE0000, 0xE007F) || rune >= 0xF0000);
}

} // namespace

DecodedRune DecodeRune(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(pos);
  if (first < 0x80) {
    return {first, 1, true};
  }
  std::size_t length = 0;
  char32_t rune = 0;
  char32_t minimum = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    rune = first & 0x1Fu;
    minimum = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    rune = first & 0x0Fu;
    minimum = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    rune = first & 0x07u;
    minimum = 0x10000;
  } else {
    return {0xFFFD, 1, false};
  }
  if (pos + length > text.size()) {
    return {0xFFFD, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0u) != 0x80u) {
      return {0xFFFD, 1, false};
    }
    rune = (rune << 6) | (next & 0x3Fu);
  }
  if (rune < minimum || rune > 0x10FFFF || inRange(rune, 0xD800, 0xDFFF)) {
    return {0xFFFD, 1, false};
  }
  return {rune, length, true};
}

void AppendRune(std::string& out, char32_t rune) {
  const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(static_cast<unsigned char>(bits))); };
  if (rune < 0x80) {
    put(rune);
  } else if (rune < 0x800) {
    put(0xC0 | (rune >> 6));
    put(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    put(0xE0 | (rune >> 12));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  } else {
    put(0xF0 | (rune >> 18));
    put(0x80 | ((rune >> 12) & 0x3F));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  }
}

std::string QuoteString(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedRune decoded = DecodeRune(text, pos);
    const char32_t rune = decoded.rune;
    if (!decoded.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
    } else if (rune == '"' || rune == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(rune));
    } else if (rune >= 0x20 && rune < 0x7F) {
      out.push_back(static_cast<char>(rune));
    } else if (rune >= 0x80 && isPrintableNonAscii(rune)) {
      out.append(text.substr(pos, decoded.length));
    } else {
      switch (rune) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (rune < 0x80) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(rune));
        } else if (rune < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(rune));
        }
      }
    }
    pos += decoded.length;
  }
  out.push_back('"');
  return out;
}

bool IsUnicodeSpace(char32_t rune) {
  switch (rune) {
  case '\t':
  case '\n':
  case '\v':
  case '\f':
  case '\r':
  case ' ':
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return inRange(rune, 0x2000, 0x200A);
  }
}

} // namespace nubo::compose
