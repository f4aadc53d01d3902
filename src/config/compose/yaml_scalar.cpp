/*
 * Turns the text of a YAML scalar into typed values. ResolvePlainScalar tries null, bool, integer
 * and float in that order and keeps whatever matches none of them as a string. The number parsers
 * also stand alone, since the reader calls them for values tagged as int or float; both answer
 * nullopt rather than an error when the text does not fit. IsAmbiguousPlainText takes no part in
 * that typing: it picks out text that stays a string here but that YAML 1.1 readers may type
 * differently. Nothing is shared between calls.
 */
#include "config/compose/yaml_scalar.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace nubo::compose {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool oneOf(std::string_view text, std::initializer_list<std::string_view> forms) {
  for (std::string_view f : forms) {
    if (text == f) {
      return true;
    }
  }
  return false;
}

bool isNullText(std::string_view t) { return oneOf(t, {"", "~", "null", "Null", "NULL"}); }

// Drops underscores wherever they stand, so "1__0" and "1_" both pass as numbers. Callers check
// the first character beforehand, which keeps "_1" a string.
std::string withoutUnderscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') {
      out.push_back(c);
    }
  }
  return out;
}

int digitValue(char c) {
  if (isDigit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  // Above any base in use, so the caller's single comparison with the base refuses non-digits too.
  return 99;
}

// Whole-text match of [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool looksLikeDecimalFloat(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && isDigit(s[i])) {
      ++i;
    }
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) {
      return false;
    }
  } else {
    if (digits() == 0) {
      return false;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      // The count is ignored because "1." is a valid float; only a leading dot needs digits after
      // it.
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    if (digits() == 0) {
      return false;
    }
  }
  return i == s.size();
}

// Expects text that looksLikeDecimalFloat has accepted, as from_chars alone would also read "inf"
// and "nan". The sign is taken off first because from_chars refuses a leading "+", and is put back
// at the end.
std::optional<double> decimalToDouble(std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    s.remove_prefix(1);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reports overflow and underflow with the same code, so the exponent's sign tells
  // them apart: "1e-999" becomes 0, while "1e999" gives nullopt and ends up a string.
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero as other readers do; too large is not a float at all.
    std::size_t e = s.find_first_of("eE");
    if (e == std::string_view::npos || e + 1 >= s.size() || s[e + 1] != '-') {
      return std::nullopt;
    }
    value = 0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Reads 1 or 2 digits, as Go's time layouts "1", "2", "15", "4", "5" do.
bool readSmallNumber(std::string_view s, std::size_t& i, int& out) {
  if (i >= s.size() || !isDigit(s[i])) {
    return false;
  }
  // Moves the caller's index past what was read. A third digit is left in place and fails the
  // caller's separator check.
  out = s[i++] - '0';
  if (i < s.size() && isDigit(s[i])) {
    out = out * 10 + (s[i++] - '0');
  }
  return true;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// YYYY-M-D, optionally followed by "T"/"t" time and zone, or " " and a time without zone.
bool isTimestamp(std::string_view s) {
  // The shortest date, "2024-1-2", has 8 characters; the size test also keeps the fixed indexes in
  // bounds.
  if (s.size() < 8 || !isDigit(s[0]) || !isDigit(s[1]) || !isDigit(s[2]) || !isDigit(s[3]) || s[4] != '-') {
    return false;
  }
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  std::size_t i = 5;
  int month = 0;
  int day = 0;
  if (!readSmallNumber(s, i, month) || i >= s.size() || s[i++] != '-' || !readSmallNumber(s, i, day)) {
    return false;
  }
  // The month must be tested first, since daysInMonth uses it as a table index. "2023-02-29" fails
  // here, "2024-02-29" passes.
  if (!inRange(month, 1, 12) || !inRange(day, 1, daysInMonth(year, month))) {
    return false;
  }
  if (i == s.size()) {
    return true;
  }
  char sep = s[i++];
  if (sep != 'T' && sep != 't' && sep != ' ') {
    return false;
  }
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!readSmallNumber(s, i, hour) || i >= s.size() || s[i++] != ':' || !readSmallNumber(s, i, minute) ||
      i >= s.size() || s[i++] != ':' || !readSmallNumber(s, i, second)) {
    return false;
  }
  if (!inRange(hour, 0, 23) || !inRange(minute, 0, 59) || !inRange(second, 0, 59)) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && isDigit(s[i])) {
      ++i;
    }
    if (i == start) {
      return false;
    }
  }
  if (sep == ' ') {
    return i == s.size();
  }
  // After "T" a zone is required, so "2024-01-02T10:00:00" is no timestamp. An offset is checked
  // for its shape only, not its range.
  if (i < s.size() && s[i] == 'Z') {
    return i + 1 == s.size();
  }
  // +hh:mm
  return s.size() - i == 6 && (s[i] == '+' || s[i] == '-') && isDigit(s[i + 1]) && isDigit(s[i + 2]) &&
         s[i + 3] == ':' && isDigit(s[i + 4]) && isDigit(s[i + 5]);
}

// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
bool isBase60(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
  }
  if (i >= s.size() || !isDigit(s[i])) {
    return false;
  }
  while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) {
    ++i;
  }
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && isDigit(s[i]) && i - start < 2) {
      ++i;
    }
    std::size_t n = i - start;
    // Two-digit groups stop at 59: "22:22" matches, "8080:80" does not.
    if (n == 0 || (n == 2 && s[start] > '5')) {
      return false;
    }
    ++groups;
  }
  if (groups == 0) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) {
      ++i;
    }
  }
  return i == s.size();
}

} // namespace

std::optional<std::int64_t> ParseYamlInt(std::string_view text) {
  if (text.empty() || !(isDigit(text[0]) || text[0] == '-' || text[0] == '+')) {
    return std::nullopt;
  }
  std::string plain = withoutUnderscores(text);
  // A view into `plain`, which must outlive it. It cannot be empty, as the first character was not
  // an underscore.
  std::string_view s = plain;
  bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') {
    s.remove_prefix(1);
  }
  unsigned base = 10;
  if (s.size() > 1 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else {
      // A bare leading zero means octal: "0755" is 493, the same as "0o755". "08" is refused here,
      // and ResolvePlainScalar then reads it as the float 8.
      base = 8;
      s.remove_prefix(1);
    }
  }
  // Nothing is left of a lone sign or a bare prefix such as "0x".
  if (s.empty()) {
    return std::nullopt;
  }
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;
  std::uint64_t value = 0;
  for (char c : s) {
    int d = digitValue(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) {
      return std::nullopt;
    }
    // Tested before multiplying, so the value never passes 2^63 and cannot wrap.
    if (value > (kMaxMagnitude - static_cast<unsigned>(d)) / base) {
      return std::nullopt;
    }
    value = value * base + static_cast<unsigned>(d);
  }
  if (negative) {
    // 2^63 fits int64 only as a negative, and negating it after a cast would overflow, hence the
    // separate case.
    return value == kMaxMagnitude ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(value);
  }
  if (value == kMaxMagnitude) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

std::optional<double> ParseYamlFloat(std::string_view text) {
  if (oneOf(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    return std::numeric_limits<double>::infinity();
  }
  if (oneOf(text, {"-.inf", "-.Inf", "-.INF"})) {
    return -std::numeric_limits<double>::infinity();
  }
  if (oneOf(text, {".nan", ".NaN", ".NAN"})) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // ".5_0" therefore stays a string, while "1_0.5" reads as 10.5.
  if (text[0] == '.') {
    // No underscores after a leading dot.
    return looksLikeDecimalFloat(text) ? decimalToDouble(text) : std::nullopt;
  }
  if (!(isDigit(text[0]) || text[0] == '-' || text[0] == '+')) {
    return std::nullopt;
  }
  std::string plain = withoutUnderscores(text);
  return looksLikeDecimalFloat(plain) ? decimalToDouble(plain) : std::nullopt;
}

// Integers go before floats because the float pattern also matches "1". An integer too large for
// int64 falls through to a float. Any new form accepted here must start with a character listed in
// the reader's plainIsString, or the reader will make it a string without calling this.
Node ResolvePlainScalar(std::string_view text) {
  if (isNullText(text)) {
    return Node();
  }
  if (oneOf(text, {"true", "True", "TRUE"})) {
    return Node::Bool(true);
  }
  if (oneOf(text, {"false", "False", "FALSE"})) {
    return Node::Bool(false);
  }
  if (auto i = ParseYamlInt(text)) {
    return Node::Int(*i);
  }
  if (auto f = ParseYamlFloat(text)) {
    return Node::Float(*f);
  }
  return Node::String(std::string(text));
}

// Covers the YAML 1.1 booleans, base-60 numbers such as "22:22", dates and the merge key.
bool IsAmbiguousPlainText(std::string_view text) {
  return oneOf(text, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off",
                      "Off", "OFF", "<<"}) ||
         isBase60(text) || isTimestamp(text);
}

} // namespace nubo::compose
