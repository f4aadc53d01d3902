/*
 * Wraps text in double quotes and escapes it by the rules of the chosen style. Quote walks the
 * text by decoded character, or by single byte for kBytes, and takes the first rule that fits:
 * invalid byte, quote or backslash, character kept as it is, named escape, numeric escape. The
 * helpers hold the differences between styles, so a change to one style belongs there and not in
 * the loop.
 */
#include "util/quote.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace nubo::util {
namespace {

bool inRange(char32_t rune, char32_t low, char32_t high) { return rune >= low && rune <= high; }

bool isPrintableAscii(char32_t rune) { return rune >= 0x20 && rune < 0x7F; }

// Approximates "printable" (letters, marks, numbers, punctuation, symbols) for non-ASCII
// characters by excluding the known control, format, separator and private ranges.
bool isPrintableNonAscii(char32_t rune) {
  // The range from 0xD800 spans the surrogates and the private use area right behind them; the
  // last test drops the two private planes at the top.
  return !(inRange(rune, 0x80, 0xA0) || rune == 0xAD || rune == 0x61C || rune == 0x1680 || rune == 0x180E ||
           inRange(rune, 0x2000, 0x200F) || inRange(rune, 0x2028, 0x202F) || inRange(rune, 0x205F, 0x206F) ||
           rune == 0x3000 || inRange(rune, 0xD800, 0xF8FF) || rune == 0xFEFF ||
           inRange(rune, 0xFFF0, 0xFFFB) || inRange(rune, 0xFFFE, 0xFFFF) ||
           inRange(rune, 0xE0000, 0xE007F) || rune >= 0xF0000);
}

bool isYamlBreak(char32_t rune) { return rune == 0x85 || rune == 0x2028 || rune == 0x2029; }

// Whether `style` writes the (well-formed) character as it is.
bool kept(char32_t rune, QuoteStyle style) {
  switch (style) {
  case QuoteStyle::kGo:
    return isPrintableAscii(rune) || rune >= 0x80;
  case QuoteStyle::kGoPrintable:
    return isPrintableAscii(rune) || (rune >= 0x80 && isPrintableNonAscii(rune));
  case QuoteStyle::kYaml:
    // Line breaks are escaped even where YAML counts them as printable, so the quoted text stays
    // on one line.
    return IsYamlPrintable(rune) && rune != '\n' && !isYamlBreak(rune);
  case QuoteStyle::kBytes:
    return isPrintableAscii(rune);
  }
  return false;
}

// The backslash escape `style` has a name for, or empty.
std::string_view namedEscape(char32_t rune, QuoteStyle style) {
  // Without names, a newline in this style falls through to the numeric form \x0a.
  if (style == QuoteStyle::kBytes) {
    return {};
  }
  switch (rune) {
  case '\a':
    return "\\a";
  case '\b':
    return "\\b";
  case '\f':
    return "\\f";
  case '\n':
    return "\\n";
  case '\r':
    return "\\r";
  case '\t':
    return "\\t";
  case '\v':
    return "\\v";
  default:
    break;
  }
  if (style != QuoteStyle::kYaml) {
    return {};
  }
  switch (rune) {
  case 0x00:
    return "\\0";
  case 0x1B:
    return "\\e";
  case 0x85:
    return "\\N";
  case 0x2028:
    return "\\L";
  case 0x2029:
    return "\\P";
  default:
    return {};
  }
}

// \xNN up to `hexLimit`, then \uNNNN or \UNNNNNNNN.
void appendNumericEscape(std::string& out, char32_t rune, char32_t hexLimit, QuoteStyle style) {
  const auto value = static_cast<unsigned>(rune);
  const bool yaml = style == QuoteStyle::kYaml;
  if (rune <= hexLimit) {
    out += yaml ? fmt::format("\\x{:02X}", value) : fmt::format("\\x{:02x}", value);
  } else if (rune <= 0xFFFF) {
    out += yaml ? fmt::format("\\u{:04X}", value) : fmt::format("\\u{:04x}", value);
  } else {
    out += yaml ? fmt::format("\\U{:08X}", value) : fmt::format("\\U{:08x}", value);
  }
}

// Go writes \xNN for ASCII only; YAML for all of Latin-1.
char32_t byteEscapeLimit(QuoteStyle style) {
  return style == QuoteStyle::kYaml || style == QuoteStyle::kBytes ? 0xFF : 0x7F;
}

} // namespace

bool IsYamlPrintable(char32_t rune) {
  // Characters above 0xFFFF are left out, so YAML output escapes them: U+1F600 becomes \U0001F600.
  // Tab is left out too and gets its named escape.
  return rune == '\n' || isPrintableAscii(rune) || inRange(rune, 0xA0, 0xD7FF) ||
         (inRange(rune, 0xE000, 0xFFFD) && rune != 0xFEFF);
}

std::string Quote(std::string_view text, QuoteStyle style) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    // For kBytes this stands as it is: one byte, taken as valid. The unsigned cast keeps bytes
    // from 0x80 up from turning into huge values.
    Utf8Char c{static_cast<unsigned char>(text[at]), 1, true};
    if (style != QuoteStyle::kBytes) {
      c = DecodeUtf8(text, at);
    }
    if (!c.valid) {
      // The limit 0xFF gives a malformed byte the \xNN form in any style, so its value stays
      // visible.
      appendNumericEscape(out, static_cast<unsigned char>(text[at]), 0xFF, style);
    } else if (c.rune == '"' || c.rune == '\\') {
      out += '\\';
      out += static_cast<char>(c.rune);
    } else if (kept(c.rune, style)) {
      out.append(text.substr(at, c.length));
    } else if (const std::string_view name = namedEscape(c.rune, style); !name.empty()) {
      out += name;
    } else {
      appendNumericEscape(out, c.rune, byteEscapeLimit(style), style);
    }
    // The loop ends only if the decoded length is at least 1, for malformed input too.
    at += c.length;
  }
  out += '"';
  return out;
}

} // namespace nubo::util
