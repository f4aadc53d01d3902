#include "util/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/quote.h"

namespace nubo::util {
namespace {

struct Decoded {
  char32_t rune;
  std::size_t length;
  bool valid;
};

const Decoded kBad{0xFFFD, 1, false};

// The first character of each text under the three checks; a malformed byte is U+FFFD, length 1.
TEST(Utf8, DecodeChecksWhatItIsAskedTo) {
  const struct {
    const char* name;
    std::string text;
    Decoded wellFormed;
    Decoded leadAndContinuations;
    Decoded bitPatterns;
  } cases[] = {
      {"ascii", "a", {'a', 1, true}, {'a', 1, true}, {'a', 1, true}},
      {"two bytes", "\xC3\xA9", {0xE9, 2, true}, {0xE9, 2, true}, {0xE9, 2, true}},
      {"three bytes", "\xE2\x82\xAC", {0x20AC, 3, true}, {0x20AC, 3, true}, {0x20AC, 3, true}},
      {"four bytes", "\xF0\x9F\x98\x80", {0x1F600, 4, true}, {0x1F600, 4, true}, {0x1F600, 4, true}},
      {"cut after the lead", "\xC3", kBad, kBad, kBad},
      {"cut inside three", "\xE2\x82", kBad, kBad, kBad},
      {"cut inside four", "\xF0\x9F\x98", kBad, kBad, kBad},
      {"stray continuation", "\x80", kBad, kBad, kBad},
      {"lead without continuation", "\xC3(x", kBad, kBad, kBad},
      {"overlong two", "\xC0\xAF", kBad, kBad, {0x2F, 2, true}},
      {"overlong three", "\xE0\x80\xAF", kBad, {0x2F, 3, true}, {0x2F, 3, true}},
      {"overlong four", "\xF0\x80\x80\xAF", kBad, {0x2F, 4, true}, {0x2F, 4, true}},
      {"surrogate", "\xED\xA0\x80", kBad, {0xD800, 3, true}, {0xD800, 3, true}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kBad, {0x110000, 4, true}, {0x110000, 4, true}},
      {"lead F5", "\xF5\x80\x80\x80", kBad, kBad, {0x140000, 4, true}},
      {"lead FF", "\xFF\x80", kBad, kBad, kBad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<Utf8Check, Decoded> checks[] = {
        {Utf8Check::kWellFormed, c.wellFormed},
        {Utf8Check::kLeadAndContinuations, c.leadAndContinuations},
        {Utf8Check::kBitPatterns, c.bitPatterns}};
    for (const auto& [check, want] : checks) {
      const Utf8Char got = DecodeUtf8(c.text, 0, check);
      EXPECT_EQ(got.rune, want.rune) << static_cast<int>(check);
      EXPECT_EQ(got.length, want.length) << static_cast<int>(check);
      EXPECT_EQ(got.valid, want.valid) << static_cast<int>(check);
    }
  }
}

TEST(Utf8, FindsTheFirstIllFormedSequence) {
  EXPECT_EQ(FindInvalidUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80"), std::nullopt);
  EXPECT_EQ(FindInvalidUtf8("ok\xE0\x80\xAF"), 2U); // overlong
  EXPECT_EQ(FindInvalidUtf8("\xC3\xA9\xC3"), 2U);   // cut short at the end
}

// Each style on the same texts: what it keeps, what it names and how it writes the rest.
TEST(Quote, StylesEscapeWhatTheyDoNotKeep) {
  const struct {
    const char* name;
    std::string text;
    std::string go;
    std::string goPrintable;
    std::string yaml;
    std::string bytes;
  } cases[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"controls", std::string("\t\n\x01\x7f\x00\x1b", 6), R"("\t\n\x01\x7f\x00\x1b")",
       R"("\t\n\x01\x7f\x00\x1b")", R"("\t\n\x01\x7F\0\e")", R"("\x09\x0a\x01\x7f\x00\x1b")"},
      {"latin", "caf\xC3\xA9", "\"caf\xC3\xA9\"", "\"caf\xC3\xA9\"", "\"caf\xC3\xA9\"", R"("caf\xc3\xa9")"},
      {"next line", "\xC2\x85", "\"\xC2\x85\"", R"("\u0085")", R"("\N")", R"("\xc2\x85")"},
      {"no-break space", "\xC2\xA0", "\"\xC2\xA0\"", R"("\u00a0")", "\"\xC2\xA0\"", R"("\xc2\xa0")"},
      {"line separator", "\xE2\x80\xA8", "\"\xE2\x80\xA8\"", R"("\u2028")", R"("\L")", R"("\xe2\x80\xa8")"},
      {"byte order mark", "\xEF\xBB\xBF", "\"\xEF\xBB\xBF\"", R"("\ufeff")", R"("\uFEFF")",
       R"("\xef\xbb\xbf")"},
      {"astral", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", "\"\xF0\x9F\x98\x80\"", R"("\U0001F600")",
       R"("\xf0\x9f\x98\x80")"},
      {"private use plane", "\xF3\xB0\x80\x80", "\"\xF3\xB0\x80\x80\"", R"("\U000f0000")", R"("\U000F0000")",
       R"("\xf3\xb0\x80\x80")"},
      {"overlong", "\xC0\xAF", R"("\xc0\xaf")", R"("\xc0\xaf")", R"("\xC0\xAF")", R"("\xc0\xaf")"},
      {"surrogate", "\xED\xA0\x80", R"("\xed\xa0\x80")", R"("\xed\xa0\x80")", R"("\xED\xA0\x80")",
       R"("\xed\xa0\x80")"},
      {"cut short", "x\xE2\x82", R"("x\xe2\x82")", R"("x\xe2\x82")", R"("x\xE2\x82")", R"("x\xe2\x82")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.text), c.go);
    EXPECT_EQ(Quote(c.text, QuoteStyle::kGoPrintable), c.goPrintable);
    EXPECT_EQ(Quote(c.text, QuoteStyle::kYaml), c.yaml);
    EXPECT_EQ(Quote(c.text, QuoteStyle::kBytes), c.bytes);
  }
}

} // namespace
} // namespace nubo::util
