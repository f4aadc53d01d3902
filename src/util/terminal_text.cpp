#include "util/terminal_text.h"

#include "util/utf8.h"

namespace nubo::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One character, or one ill-formed byte, and whether it has to be replaced.
struct Piece {
  std::size_t length;
  bool unsafe;
};

bool isCaretControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// C1 controls, and the bidirectional controls that reorder what follows them on screen.
bool isUnsafeRune(char32_t rune) {
  return (rune >= 0x80 && rune <= 0x9F) || (rune >= 0x202A && rune <= 0x202E) ||
         (rune >= 0x2066 && rune <= 0x2069);
}

Piece pieceAt(std::string_view text, std::size_t at, LineBreaks breaks) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) {
    const bool kept = byte == '\t' || (byte == '\n' && breaks == LineBreaks::kKeep);
    return {1, isCaretControl(byte) && !kept};
  }
  const Utf8Char c = DecodeUtf8(text, at);
  if (!c.valid) {
    // A terminal in 8-bit mode reads a lone 0x80..0x9F as a C1 control (0x9B is CSI).
    return {1, byte <= 0x9F};
  }
  return {c.length, isUnsafeRune(c.rune)};
}

} // namespace

std::size_t FindTerminalUnsafe(std::string_view text, LineBreaks breaks) {
  for (std::size_t at = 0; at < text.size();) {
    // Printable ASCII, nearly all of any text, needs no decoding.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++at;
      continue;
    }
    const Piece piece = pieceAt(text, at, breaks);
    if (piece.unsafe) {
      return at;
    }
    at += piece.length;
  }
  return std::string_view::npos;
}

void AppendTerminalSafe(std::string& out, std::string_view text, LineBreaks breaks) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Every search starts on a character boundary: at the start, or just past a replaced piece.
    const std::size_t unsafe = FindTerminalUnsafe(text.substr(at), breaks);
    if (unsafe == std::string_view::npos) {
      out.append(text.substr(at));
      return;
    }
    out.append(text.substr(at, unsafe));
    at += unsafe;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (isCaretControl(byte)) {
      out += '^';
      out += static_cast<char>(byte ^ 0x40U); // ESC -> '[', NUL -> '@', DEL -> '?'
      ++at;
    } else {
      out += kReplacement;
      at += pieceAt(text, at, breaks).length;
    }
  }
}

std::string TerminalSafe(std::string_view text, LineBreaks breaks) {
  const std::size_t unsafe = FindTerminalUnsafe(text, breaks);
  if (unsafe == std::string_view::npos) {
    return std::string(text);
  }
  std::string out(text.substr(0, unsafe));
  out.reserve(text.size() + 8);
  AppendTerminalSafe(out, text.substr(unsafe), breaks);
  return out;
}

} // namespace nubo::util
