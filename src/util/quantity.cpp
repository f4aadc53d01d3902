/*
 * Parses decimal amounts with unit suffixes into an exact pair of 64-bit integers, and tells how
 * many whole units such an amount makes. The text is split into integral digits, fraction digits
 * and suffix; the digits form one 128-bit mantissa, while the decimal point and the suffix become
 * powers of ten and two. No floating point is involved, so an amount that is too fine or too large
 * is an error and is not rounded.
 */
#include "util/quantity.h"

#include <limits>
#include <optional>
#include <string>

#include <fmt/core.h>

namespace nubo::util {

namespace {

// GCC's 128-bit integer keeps every intermediate product exact; __extension__ silences -Wpedantic.
__extension__ using Uint128 = unsigned __int128;

constexpr int kMaxFractionDigits = 19; // 10^19 still fits in 64 bits
// 10^38 is below 2^128, so a mantissa of this many digits cannot wrap.
constexpr int kMaxSignificantDigits = 38;
constexpr Uint128 kUint64Max = std::numeric_limits<std::uint64_t>::max();
constexpr Uint128 kUint128Max = ~Uint128{0};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

Error quantityError(std::string_view text, std::string_view why) {
  return Error(fmt::format("invalid quantity \"{}\": {}", text, why));
}

// Returns 1 when n is zero or negative, which ParseQuantity relies on while its exponent is still
// positive.
Uint128 pow10(int n) {
  Uint128 result = 1;
  for (int i = 0; i < n; ++i) {
    result *= 10;
  }
  return result;
}

// At most one exponent is non-zero: "M" gives 10^6, "Mi" gives 2^20.
struct Suffix {
  int exponent10 = 0;
  int exponent2 = 0;
};

// Reads the unit suffix; nothing when it is not one.
std::optional<Suffix> parseSuffix(std::string_view suffix) {
  static constexpr std::string_view kDecimal = "kMGTPE";
  static constexpr std::string_view kBinary = "KMGTPE";
  if (suffix.empty()) {
    return Suffix{};
  }
  // The position in the list gives the power: "M" is at index 1, so 3 * 2 = 6. Case matters: "K"
  // alone and "ki" are not suffixes.
  if (suffix.size() == 1 && kDecimal.find(suffix[0]) != std::string_view::npos) {
    return Suffix{3 * static_cast<int>(kDecimal.find(suffix[0]) + 1), 0};
  }
  if (suffix.size() == 2 && suffix[1] == 'i' && kBinary.find(suffix[0]) != std::string_view::npos) {
    return Suffix{0, 10 * static_cast<int>(kBinary.find(suffix[0]) + 1)};
  }
  // An exponent: "E" alone is the exa suffix above, "E9" is 10^9.
  if (suffix[0] != 'e' && suffix[0] != 'E') {
    return std::nullopt;
  }
  std::size_t i = 1;
  const bool negative = i < suffix.size() && suffix[i] == '-';
  if (i < suffix.size() && (suffix[i] == '-' || suffix[i] == '+')) {
    ++i;
  }
  if (i == suffix.size()) {
    return std::nullopt;
  }
  int exponent = 0;
  for (; i < suffix.size(); ++i) {
    if (!isDigit(suffix[i])) {
      return std::nullopt;
    }
    // Anything this far out is out of range either way; stop before int overflows.
    if (exponent < 10000) {
      exponent = exponent * 10 + (suffix[i] - '0');
    }
  }
  return Suffix{negative ? -exponent : exponent, 0};
}

} // namespace

std::optional<std::uint64_t> Quantity::MultipleOf(std::uint64_t unit) const {
  // The unit is whole, so an amount with a fraction is never a multiple of it. Zero is a multiple
  // of every non-zero unit and gives 0.
  if (unit == 0 || fraction_ != 0 || integral_ % unit != 0) {
    return std::nullopt;
  }
  return integral_ / unit;
}

Result<Quantity> ParseQuantity(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') {
      return quantityError(text, "negative amounts are not allowed");
    }
    ++i;
  }
  const std::size_t integralBegin = i;
  while (i < text.size() && isDigit(text[i])) {
    ++i;
  }
  std::string_view integralDigits = text.substr(integralBegin, i - integralBegin);
  std::string_view fractionDigits;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fractionBegin = ++i;
    while (i < text.size() && isDigit(text[i])) {
      ++i;
    }
    fractionDigits = text.substr(fractionBegin, i - fractionBegin);
  }
  if (integralDigits.empty() && fractionDigits.empty()) {
    return quantityError(text, "expected a number");
  }
  const auto suffix = parseSuffix(text.substr(i));
  if (!suffix) {
    return quantityError(text, fmt::format("unknown suffix \"{}\"", text.substr(i)));
  }

  // Zeros that do not change the value must not count against the digit limit.
  while (!integralDigits.empty() && integralDigits.front() == '0') {
    integralDigits.remove_prefix(1);
  }
  while (!fractionDigits.empty() && fractionDigits.back() == '0') {
    fractionDigits.remove_suffix(1);
  }
  const std::string digits = std::string(integralDigits) + std::string(fractionDigits);
  std::size_t firstSignificant = 0;
  // In "0.05" the digits are "05", of which one counts.
  while (firstSignificant < digits.size() && digits[firstSignificant] == '0') {
    ++firstSignificant;
  }
  if (digits.size() - firstSignificant > kMaxSignificantDigits) {
    return quantityError(text, "too many digits");
  }

  // value = mantissa * 10^exponent10 * 2^exponent2
  Uint128 mantissa = 0;
  for (const char c : digits) {
    mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
  }
  Quantity q;
  // Leaves before the exponent checks, so "0e-30" is zero and not an error about decimal places.
  if (mantissa == 0) {
    return q;
  }
  // "1.5Ki" has mantissa 15 and exponent -1. Doubling ten times gives 15360, and the loop after
  // that cancels the trailing zero, leaving 1536 with exponent 0.
  int exponent10 = suffix->exponent10 - static_cast<int>(fractionDigits.size());
  for (int n = 0; n < suffix->exponent2; ++n) {
    if (mantissa > kUint128Max / 2) {
      return quantityError(text, "too large");
    }
    mantissa *= 2;
  }
  while (exponent10 < 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    ++exponent10;
  }
  // Stopping past 64 bits keeps the product within 128 bits and ends early for input like
  // "1e9999". The exponent left above zero is then reported as too large.
  for (; exponent10 > 0; --exponent10) {
    if (mantissa > kUint64Max) {
      break;
    }
    mantissa *= 10;
  }
  // Must come before pow10, whose result would wrap for a large negative exponent.
  if (exponent10 < -kMaxFractionDigits) {
    return quantityError(text, "too many decimal places");
  }
  const Uint128 denominator = pow10(-exponent10);
  if (exponent10 > 0 || mantissa / denominator > kUint64Max) {
    return quantityError(text, "too large");
  }
  q.integral_ = static_cast<std::uint64_t>(mantissa / denominator);
  // Scales the remainder to units of 10^-19: for "1.5" it is 5 * 10^18. The result is below 10^19
  // and so fits in 64 bits.
  q.fraction_ = static_cast<std::uint64_t>((mantissa % denominator) * pow10(kMaxFractionDigits + exponent10));
  return q;
}

} // namespace nubo::util
