#include "util/terminal_text.h"

#include <string>

#include <gtest/gtest.h>

#include "util/quote.h"
#include "util/utf8.h"

namespace nubo::util {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

// A character as UTF-8, spelled out so that no bidirectional control sits in the source.
std::string utf8(char32_t rune) {
  std::string text;
  AppendUtf8(text, rune);
  return text;
}

// Every byte outside printable ASCII as \xNN, so that a failure shows what was written.
std::string bytes(std::string_view text) { return Quote(text, QuoteStyle::kBytes); }

// Each text as a cell (line breaks replaced) and as a message (kept); where `kept` is empty it is the
// same as `replaced`.
TEST(TerminalSafe, ShowsWhatATerminalWouldObey) {
  const struct {
    const char* name;
    std::string text;
    std::string replaced;
    std::string kept;
  } cases[] = {
      {"plain", "web-1 RUNNING", "web-1 RUNNING", ""},
      {"empty", "", "", ""},
      {"CSI clear screen", "a\x1b[2Jb", "a^[[2Jb", ""},
      {"OSC 52 ended by BEL", "\x1b]52;c;aGk=\x07", "^[]52;c;aGk=^G", ""},
      {"OSC 0 title ended by ST", "\x1b]0;pwned\x1b\\x", "^[]0;pwned^[\\x", ""},
      {"8-bit CSI byte",
       "a\x9b"
       "2Jb",
       "a" + kFFFD + "2Jb", ""},
      {"stray C1 after a cut sequence", "\xE2\x9B", "\xE2" + kFFFD, ""},
      {"UTF-8 C1 U+009B",
       "a\xC2\x9B"
       "2J",
       "a" + kFFFD + "2J", ""},
      {"UTF-8 C1 U+0080 and U+009F", "\xC2\x80\xC2\x9F", kFFFD + kFFFD, ""},
      {"bidi override U+202E", "abc" + utf8(0x202E) + "def", "abc" + kFFFD + "def", ""},
      {"bidi embedding U+202A", utf8(0x202A), kFFFD, ""},
      {"bidi isolates U+2066 and U+2069", utf8(0x2066) + "x" + utf8(0x2069), kFFFD + "x" + kFFFD, ""},
      {"neighbours of the bidi ranges", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", ""},
      {"NUL", std::string("a\0b", 3), "a^@b", ""},
      {"CR", "50%\r100%", "50%^M100%", ""},
      {"DEL", "a\x7f", "a^?", ""},
      {"unit separator", "\x1f", "^_", ""},
      {"tab kept", "a\tb", "a\tb", ""},
      {"newline", "one\ntwo\n", "one^Jtwo^J", "one\ntwo\n"},
      {"CRLF", "line\r\n", "line^M^J", "line^M\n"},
      {"multi-byte UTF-8", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xC2\xA0",
       "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xC2\xA0", ""},
      {"ill-formed bytes outside 0x80-0x9F", "\xFF\xC0\xAF\xA0\xF5 \xE6\xA5", "\xFF\xC0\xAF\xA0\xF5 \xE6\xA5",
       ""},
      {"overlong U+009B", "\xC1\x9B", "\xC1" + kFFFD, ""},
      {"U+FFFD itself", kFFFD, kFFFD, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& kept = c.kept.empty() ? c.replaced : c.kept;
    EXPECT_EQ(bytes(TerminalSafe(c.text, LineBreaks::kReplace)), bytes(c.replaced));
    EXPECT_EQ(bytes(TerminalSafe(c.text, LineBreaks::kKeep)), bytes(kept));
    std::string appended = "x";
    AppendTerminalSafe(appended, c.text, LineBreaks::kKeep);
    EXPECT_EQ(bytes(appended), bytes("x" + kept));
    // FindTerminalUnsafe agrees on where the first change is.
    std::size_t differs = 0;
    while (differs < kept.size() && differs < c.text.size() && kept[differs] == c.text[differs]) {
      ++differs;
    }
    const std::size_t want = kept == c.text ? std::string::npos : differs;
    EXPECT_EQ(FindTerminalUnsafe(c.text, LineBreaks::kKeep), want);
  }
}

// What comes out is left alone when shown again.
TEST(TerminalSafe, SafeTextIsAFixedPoint) {
  const std::string hostile = "\x1b]52;c;x\x07\x9b\xC2\x85" + utf8(0x202E) + "\r\n\x7f";
  for (const LineBreaks breaks : {LineBreaks::kReplace, LineBreaks::kKeep}) {
    const std::string once = TerminalSafe(hostile, breaks);
    EXPECT_EQ(FindTerminalUnsafe(once, breaks), std::string::npos);
    EXPECT_EQ(TerminalSafe(once, breaks), once);
  }
}

} // namespace
} // namespace nubo::util
