// Text made safe for the terminal: in both modes nothing a terminal would obey is left, safe text is
// copied unchanged, and showing it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_text.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace {

using nubo::util::LineBreaks;

bool obeyed(std::string_view text, LineBreaks breaks) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) {
      if (byte != '\t' && !(byte == '\n' && breaks == LineBreaks::kKeep)) {
        return true;
      }
      ++at;
      continue;
    }
    const nubo::util::Utf8Char c = nubo::util::DecodeUtf8(text, at);
    if (!c.valid) {
      if (byte >= 0x80 && byte <= 0x9F) {
        return true; // a C1 control to an 8-bit terminal
      }
      ++at;
      continue;
    }
    const char32_t r = c.rune;
    if ((r >= 0x80 && r <= 0x9F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069)) {
      return true;
    }
    at += c.length;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nubo;
  const std::string_view text = fuzz::AsText(data, size);
  for (const LineBreaks breaks : {LineBreaks::kReplace, LineBreaks::kKeep}) {
    const std::string safe = util::TerminalSafe(text, breaks);
    if (obeyed(safe, breaks)) {
      __builtin_trap();
    }
    const bool unchanged = util::FindTerminalUnsafe(text, breaks) == std::string_view::npos;
    if (unchanged != (safe == text) || unchanged == obeyed(text, breaks)) {
      __builtin_trap();
    }
    if (util::TerminalSafe(safe, breaks) != safe) {
      __builtin_trap();
    }
  }
  return 0;
}
