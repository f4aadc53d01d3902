/*
 * Decodes, checks and writes UTF-8 text without keeping state between calls. DecodeUtf8 alone
 * judges a sequence; FindInvalidUtf8 and ReplaceInvalidUtf8 walk a text with it at its strictest
 * check and step by the length it returns. The replacing walk starts where the finding walk
 * stopped, so the good prefix is copied in one piece. AppendUtf8 goes the other way, from a code
 * point to bytes.
 */
#include "util/utf8.h"

namespace nubo::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Length 1 keeps a caller that steps by `length` moving past a bad byte.
constexpr Utf8Char kMalformed{0xFFFD, 1, false};

bool isContinuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

} // namespace

Utf8Char DecodeUtf8(std::string_view text, std::size_t at, Utf8Check check) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t length = 0;
  char32_t rune = 0;
  // Smallest value that needs this many bytes; C0 80 decodes to 0, below 0x80, and so is overlong.
  char32_t minimum = 0;
  if ((lead & 0xE0U) == 0xC0U) {
    length = 2;
    rune = lead & 0x1FU;
    minimum = 0x80;
  } else if ((lead & 0xF0U) == 0xE0U) {
    length = 3;
    rune = lead & 0x0FU;
    minimum = 0x800;
  } else if ((lead & 0xF8U) == 0xF0U) {
    length = 4;
    rune = lead & 0x07U;
    minimum = 0x10000;
  } else {
    return kMalformed;
  }
  // C0 and C1 can start only overlong forms, F5 to F7 only values past U+10FFFF; E0 80 80 still
  // passes this check.
  if (check == Utf8Check::kLeadAndContinuations && (lead < 0xC2 || lead > 0xF4)) {
    return kMalformed;
  }
  // Must come before the loop, which reads up to `length` bytes without looking at the end.
  if (at + length > text.size()) {
    return kMalformed;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuation(byte(at + i))) {
      return kMalformed;
    }
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    rune = (rune << 6U) | (byte(at + i) & 0x3FU);
  }
  if (check == Utf8Check::kWellFormed &&
      (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF))) {
    return kMalformed;
  }
  return {rune, length, true};
}

std::optional<std::size_t> FindInvalidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) { // ASCII, most of any text, needs no decoding
      ++at;
      continue;
    }
    const Utf8Char c = DecodeUtf8(text, at);
    if (!c.valid) {
      return at;
    }
    at += c.length;
  }
  return std::nullopt;
}

void AppendUtf8(std::string& out, char32_t rune) {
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

std::string ReplaceInvalidUtf8(std::string_view text) {
  // Nearly every text is well formed: copy it whole once that is known.
  std::size_t at = FindInvalidUtf8(text).value_or(text.size());
  std::string out(text.substr(0, at));
  while (at < text.size()) {
    const Utf8Char c = DecodeUtf8(text, at);
    if (!c.valid) {
      out += kReplacement;
      ++at;
      // The continuation bytes of the broken sequence go with it.
      while (at < text.size() && isContinuation(static_cast<unsigned char>(text[at]))) {
        ++at;
      }
      continue;
    }
    out.append(text.substr(at, c.length));
    at += c.length;
  }
  return out;
}

} // namespace nubo::util
