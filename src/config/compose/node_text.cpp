#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "config/compose/node.h"
#include "util/utf8.h"

namespace nubo::compose {
namespace {

// The rune at byte `at` and its length; a malformed byte is U+FFFD, as Go's []rune conversion
// reads it. ASCII bytes are always runes of their own, never parts of a longer sequence.
util::Utf8Char runeAt(std::string_view s, std::size_t at) {
  const auto byte = static_cast<unsigned char>(s[at]);
  if (byte < 0x80) {
    return {byte, 1, true};
  }
  return util::DecodeUtf8(s, at, util::Utf8Check::kBitPatterns);
}

bool isDigitByte(char c) { return c >= '0' && c <= '9'; }

bool isDigitRune(char32_t r) { return r >= '0' && r <= '9'; }

// An approximation of Unicode's letter category: ASCII letters, and non-ASCII runes outside
// the main blocks of punctuation, symbols, marks and private use.
bool isLetterRune(char32_t r) {
  if (r < 0x80) {
    return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  }
  if (r < 0xC0) {
    return r == 0xAA || r == 0xB5 || r == 0xBA;
  }
  if (r == 0xD7 || r == 0xF7 || r == 0xFFFD) {
    return false;
  }
  auto within = [r](char32_t lo, char32_t hi) { return r >= lo && r <= hi; };
  return !(within(0x300, 0x36F) || within(0x2000, 0x2BFF) || within(0x3000, 0x303F) ||
           within(0xE000, 0xF8FF) || within(0xFE00, 0xFE0F) || within(0xFF00, 0xFF20) ||
           within(0x1F000, 0x1FAFF));
}

} // namespace

std::string FormatGoFloat(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::abs(value), std::chars_format::scientific);
  if (ec != std::errc()) {
    return std::to_string(value);
  }
  // Shortest round-trip digits "d.ddde±x" split into the digits and the exponent of the first.
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') {
      digits.push_back(c);
    }
  }
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string out = std::signbit(value) ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exp < 0 ? "e-" : "e+";
    int magnitude = std::abs(exp);
    if (magnitude < 10) {
      out += '0';
    }
    out += std::to_string(magnitude);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  auto whole = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    return out;
  }
  out += digits.substr(0, whole);
  out += '.';
  out += digits.substr(whole);
  return out;
}

// Walks both texts rune by rune without decoding them up front: comparisons run in every sort of
// keys. Digits are single bytes, so runs of them are read and scanned back bytewise.
bool NaturalLess(std::string_view a, std::string_view b) {
  std::size_t ia = 0;
  std::size_t ib = 0;
  bool afterDigit = false;
  while (ia < a.size() && ib < b.size()) {
    const util::Utf8Char ra = runeAt(a, ia);
    const util::Utf8Char rb = runeAt(b, ib);
    if (ra.rune == rb.rune) {
      afterDigit = isDigitRune(ra.rune);
      ia += ra.length;
      ib += rb.length;
      continue;
    }
    bool al = isLetterRune(ra.rune);
    bool bl = isLetterRune(rb.rune);
    if (al && bl) {
      return ra.rune < rb.rune;
    }
    if (al || bl) {
      // Inside a number a letter ends it sooner; elsewhere punctuation and digits come first.
      return afterDigit ? al : bl;
    }
    // Both sides continue a number; when the digits so far are not all zeros, a '0' here is
    // part of that number, so start both from a non-zero value.
    std::uint64_t an = 0;
    std::uint64_t bn = 0;
    if (ra.rune == '0' || rb.rune == '0') {
      for (std::size_t j = ia; j-- > 0 && isDigitByte(a[j]);) {
        if (a[j] != '0') {
          an = 1;
          bn = 1;
          break;
        }
      }
    }
    std::size_t ea = ia;
    for (; ea < a.size() && isDigitByte(a[ea]); ++ea) {
      an = an * 10 + static_cast<std::uint64_t>(a[ea] - '0');
    }
    std::size_t eb = ib;
    for (; eb < b.size() && isDigitByte(b[eb]); ++eb) {
      bn = bn * 10 + static_cast<std::uint64_t>(b[eb] - '0');
    }
    // Long runs wrap around like the signed 64-bit arithmetic this order comes from.
    auto as = static_cast<std::int64_t>(an);
    auto bs = static_cast<std::int64_t>(bn);
    if (as != bs) {
      return as < bs;
    }
    if (ea - ia != eb - ib) {
      return ea - ia < eb - ib;
    }
    return ra.rune < rb.rune;
  }
  // Equal as far as the shorter goes: the one with fewer runes first.
  return ia == a.size() && ib < b.size();
}

} // namespace nubo::compose
