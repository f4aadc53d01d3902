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

// Runes of a UTF-8 text; a malformed byte becomes U+FFFD, as Go's []rune conversion does.
std::vector<char32_t> runesOf(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const util::Utf8Char c = util::DecodeUtf8(s, i, util::Utf8Check::kBitPatterns);
    out.push_back(c.rune);
    i += c.length;
  }
  return out;
}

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

bool NaturalLess(std::string_view a, std::string_view b) {
  std::vector<char32_t> ar = runesOf(a);
  std::vector<char32_t> br = runesOf(b);
  bool afterDigit = false;
  for (std::size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    if (ar[i] == br[i]) {
      afterDigit = isDigitRune(ar[i]);
      continue;
    }
    bool al = isLetterRune(ar[i]);
    bool bl = isLetterRune(br[i]);
    if (al && bl) {
      return ar[i] < br[i];
    }
    if (al || bl) {
      // Inside a number a letter ends it sooner; elsewhere punctuation and digits come first.
      return afterDigit ? al : bl;
    }
    // Both sides continue a number; when the digits so far are not all zeros, a '0' here is
    // part of that number, so start both from a non-zero value.
    std::uint64_t an = 0;
    std::uint64_t bn = 0;
    if (ar[i] == '0' || br[i] == '0') {
      for (std::size_t j = i; j-- > 0 && isDigitRune(ar[j]);) {
        if (ar[j] != '0') {
          an = 1;
          bn = 1;
          break;
        }
      }
    }
    std::size_t ai = i;
    for (; ai < ar.size() && isDigitRune(ar[ai]); ++ai) {
      an = an * 10 + (ar[ai] - '0');
    }
    std::size_t bi = i;
    for (; bi < br.size() && isDigitRune(br[bi]); ++bi) {
      bn = bn * 10 + (br[bi] - '0');
    }
    // Long runs wrap around like the signed 64-bit arithmetic this order comes from.
    auto as = static_cast<std::int64_t>(an);
    auto bs = static_cast<std::int64_t>(bn);
    if (as != bs) {
      return as < bs;
    }
    if (ai != bi) {
      return ai < bi;
    }
    return ar[i] < br[i];
  }
  return ar.size() < br.size();
}

} // namespace nubo::compose
