/*
 * Converts the text of one scalar into a typed node, picking a parser by the requested kind.
 * CastScalar is the entry point; the integer, float and boolean parsers behind it hand back either
 * a plain value, which it wraps in a node, or an error, which it passes on untouched. The parsers
 * hold no state, and apart from their result the one effect is a call to the warning sink for an
 * old boolean spelling. Numbers must match in full: leading spaces, trailing units and digit
 * separators are refused.
 */
#include "config/compose/interpolation_cast.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "util/quote.h"
#include "util/text.h"

namespace nubo::compose {
namespace {

// Callers pass the text as it was given, sign included, so the message quotes what the user wrote
// and not the part left to parse.
util::Error numberError(std::string_view function, std::string_view text, std::string_view reason) {
  return util::Error(fmt::format("strconv.{}: parsing {}: {}", function,
                                 util::Quote(text, util::QuoteStyle::kGoPrintable), reason));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Decimal integer with an optional sign, no spaces or separators; overflow is reported as soon
// as the digits seen so far no longer fit, before a later bad character is looked at.
util::Result<std::int64_t> parseInteger(std::string_view text, std::string_view function) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return numberError(function, text, "invalid syntax");
  }
  // The magnitude is gathered unsigned and the sign applied at the end, which leaves room for the
  // one negative value that has no positive counterpart.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!isDigit(c)) {
      return numberError(function, text, "invalid syntax");
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit against the maximum without computing it, since the unsigned result
    // would wrap silently. With 1844674407370955161 so far, a 5 gives exactly 18446744073709551615
    // and passes, while a 6 lowers the bound to 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) {
      return numberError(function, text, "value out of range");
    }
    value = value * 10 + digit;
  }
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  // The signed range is lopsided: -9223372036854775808 is accepted, the same digits without the
  // minus are not.
  if (negative ? value > kLimit : value >= kLimit) {
    return numberError(function, text, "value out of range");
  }
  // Negating while still unsigned avoids signed overflow when the magnitude is 2^63.
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

// Consumes digits (hex when asked) from `pos`; returns how many.
std::size_t skipDigits(std::string_view text, std::size_t& pos, bool hex) {
  const std::size_t start = pos;
  while (pos < text.size() && (hex ? isHexDigit(text[pos]) : isDigit(text[pos]))) {
    ++pos;
  }
  return pos - start;
}

// The float syntax accepted: decimal with optional fraction and exponent, or hexadecimal with a
// mandatory binary exponent; no sign (handled by the caller), no separators.
bool isFloatSyntax(std::string_view text) {
  std::size_t pos = 0;
  const bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) {
    pos = 2;
  }
  std::size_t digits = skipDigits(text, pos, hex);
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    digits += skipDigits(text, pos, hex);
  }
  // Digits on both sides of the point are counted together, so "1." and ".5" pass but "." alone
  // does not.
  if (digits == 0) {
    return false;
  }
  // In hexadecimal an "e" is itself a digit, hence the "p": "0x1p4" is accepted as 16, and "0x1"
  // fails for lack of an exponent.
  const bool hasExponent = pos < text.size() && util::AsciiLower(text[pos]) == (hex ? 'p' : 'e');
  if (hex && !hasExponent) {
    return false;
  }
  if (hasExponent) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
    }
    if (skipDigits(text, pos, false) == 0) {
      return false;
    }
  }
  return pos == text.size();
}

// The syntax is checked before the C library sees the text, because strtod skips leading spaces
// and stops quietly at trailing characters. Infinity may carry a sign; a signed "nan" ends as
// invalid syntax.
util::Result<double> parseFloat(const std::string& text, bool single) {
  std::string_view body = text;
  const bool hasSign = !body.empty() && (body[0] == '+' || body[0] == '-');
  const bool negative = hasSign && body[0] == '-';
  if (hasSign) {
    body.remove_prefix(1);
  }
  if (util::EqualsIgnoreCase(body, "inf") || util::EqualsIgnoreCase(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (!hasSign && util::EqualsIgnoreCase(body, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (!isFloatSyntax(body)) {
    return numberError("ParseFloat", text, "invalid syntax");
  }
  // The library sets errno on failure but never clears it, so an old ERANGE would be taken for
  // this call's.
  errno = 0;
  if (!single) {
    const double value = std::strtod(text.c_str(), nullptr);
    // ERANGE can also report underflow; requiring infinity as well lets a tiny value such as
    // 1e-400 through as whatever strtod returned.
    if (errno == ERANGE && std::isinf(value)) {
      return numberError("ParseFloat", text, "value out of range");
    }
    return value;
  }
  const float value = std::strtof(text.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(value)) {
    return numberError("ParseFloat", text, "value out of range");
  }
  // Keep the value as the single-precision number prints, not its binary expansion.
  char buffer[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same float. "0.1"
  // therefore stays 0.1, where widening the float directly would give 0.10000000149011612.
  const auto printed = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::strtod(std::string(buffer, printed.ptr).c_str(), nullptr);
}

util::Result<bool> parseBool(const std::string& text, const WarningSink& warn) {
  if (util::EqualsIgnoreCase(text, "true")) {
    return true;
  }
  if (util::EqualsIgnoreCase(text, "false")) {
    return false;
  }
  // YAML 1.1 spellings, still accepted but flagged.
  struct Legacy {
    std::string_view word;
    bool meaning;
  };
  static constexpr Legacy kLegacy[] = {{"y", true},  {"yes", true}, {"on", true},
                                       {"n", false}, {"no", false}, {"off", false}};
  for (const Legacy& legacy : kLegacy) {
    if (util::EqualsIgnoreCase(text, legacy.word)) {
      // With an empty sink the old spelling is still accepted and only the notice is lost.
      if (warn) {
        warn(fmt::format("{} for boolean is not supported by YAML 1.2, please use `{}`",
                         util::Quote(text, util::QuoteStyle::kGoPrintable),
                         legacy.meaning ? "true" : "false"));
      }
      return legacy.meaning;
    }
  }
  return util::Error(fmt::format("invalid boolean: {}", text));
}

} // namespace

util::Result<Node> CastScalar(CastKind kind, const std::string& text, const WarningSink& warn) {
  switch (kind) {
  case CastKind::kInt:
  case CastKind::kInt64: {
    // Both integer kinds have the same 64-bit range; the kind changes nothing but the function
    // named in the error.
    util::Result<std::int64_t> value = parseInteger(text, kind == CastKind::kInt ? "Atoi" : "ParseInt");
    if (!value) {
      return value.Err();
    }
    return Node::Int(*value);
  }
  case CastKind::kFloat:
  case CastKind::kFloat32: {
    util::Result<double> value = parseFloat(text, kind == CastKind::kFloat32);
    if (!value) {
      return value.Err();
    }
    return Node::Float(*value);
  }
  case CastKind::kBool: {
    util::Result<bool> value = parseBool(text, warn);
    if (!value) {
      return value.Err();
    }
    return Node::Bool(*value);
  }
  }
  return Node::String(text);
}

} // namespace nubo::compose
