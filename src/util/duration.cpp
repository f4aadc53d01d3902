/*
 * Converts between nanosecond counts and Go-style duration text such as "1h30m". Parsing strips
 * one optional sign, then reads groups of number and unit, looks the unit up in a table and adds
 * the product to an unsigned total; the sign is applied at the end. Formatting builds its text
 * from the right, fraction and smallest unit first, and puts the larger units in front. Both
 * directions work on the unsigned magnitude, so the most negative 64-bit count can be read and
 * written too.
 */
#include "util/duration.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace nubo::util {
namespace {

// The range checks let this value through because it is the magnitude of the smallest int64; the
// sign decides at the end whether it is legal.
constexpr std::uint64_t kMax = std::uint64_t{1} << 63U; // one past the largest positive count

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

// Names are compared whole, so the order of entries does not matter and "m" cannot match the start
// of "ms".
constexpr std::array<Unit, 8> kUnits{{{"ns", 1},
                                      {"us", 1'000},
                                      {"\xC2\xB5s", 1'000}, // micro sign
                                      {"\xCE\xBCs", 1'000}, // Greek mu
                                      {"ms", 1'000'000},
                                      {"s", 1'000'000'000},
                                      {"m", 60'000'000'000},
                                      {"h", 3'600'000'000'000}}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Writes the fraction of value / 10^precision (".125", trailing zeros and a zero fraction
// omitted) in front of `out` and returns the integer part.
std::uint64_t prependFraction(std::string& out, std::uint64_t value, int precision) {
  // Digits come off the low end: for value 1500 and precision 3 the two zeros are skipped, 5 is
  // kept, ".5" goes in front of the unit and 1 is returned.
  std::string digits;
  bool significant = false;
  for (int i = 0; i < precision; ++i) {
    auto digit = static_cast<char>('0' + value % 10);
    significant = significant || digit != '0';
    if (significant) {
      digits.insert(digits.begin(), digit);
    }
    value /= 10;
  }
  if (significant) {
    out.insert(0, "." + digits);
  }
  return value;
}

} // namespace

Result<std::chrono::nanoseconds> ParseGoDuration(std::string_view text) {
  const Error invalid("invalid duration \"" + std::string(text) + "\"");
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest == "0") {
    return std::chrono::nanoseconds(0);
  }
  if (rest.empty()) {
    return invalid;
  }
  std::uint64_t total = 0;
  while (!rest.empty()) {
    // The whole part; more digits than fit would overflow any unit.
    std::uint64_t whole = 0;
    bool digits = false;
    while (!rest.empty() && isDigit(rest[0])) {
      const auto digit = static_cast<std::uint64_t>(rest[0] - '0');
      // Testing before multiplying keeps whole * 10 + digit at or below kMax, so it cannot wrap.
      if (whole > (kMax - digit) / 10) {
        return invalid;
      }
      whole = whole * 10 + digit;
      digits = true;
      rest.remove_prefix(1);
    }
    // The fraction: extra digits past what 64 bits hold only lose precision.
    std::uint64_t fraction = 0;
    double scale = 1;
    if (!rest.empty() && rest[0] == '.') {
      rest.remove_prefix(1);
      bool overflowed = false;
      while (!rest.empty() && isDigit(rest[0])) {
        digits = true;
        if (!overflowed) {
          const auto digit = static_cast<std::uint64_t>(rest[0] - '0');
          // After the first dropped digit the later ones must be dropped as well, or they would
          // land in the wrong decimal place. scale grows only with the digits kept, so fraction /
          // scale stays right.
          if (fraction > (std::numeric_limits<std::uint64_t>::max() - digit) / 10 || scale >= 1e18) {
            overflowed = true;
          } else {
            fraction = fraction * 10 + digit;
            scale *= 10;
          }
        }
        rest.remove_prefix(1);
      }
    }
    // One digit on either side of the point is enough: ".5s" and "1.s" pass, ".s" does not.
    if (!digits) {
      return invalid;
    }
    std::size_t unitLength = 0;
    // The unit runs to the next digit or point, so a sign inside the text becomes part of the
    // name: "1h-2m" fails on the unknown unit "h-".
    while (unitLength < rest.size() && rest[unitLength] != '.' && !isDigit(rest[unitLength])) {
      ++unitLength;
    }
    const std::string_view name = rest.substr(0, unitLength);
    rest.remove_prefix(unitLength);
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      if (candidate.name == name) {
        unit = &candidate;
      }
    }
    if (unit == nullptr) {
      return name.empty() ? Error("missing unit in duration \"" + std::string(text) + "\"")
                          : Error("unknown unit \"" + std::string(name) + "\" in duration \"" +
                                  std::string(text) + "\"");
    }
    // For hours the quotient is 2562047, so "2562048h" is refused before the product could wrap.
    if (whole > kMax / unit->nanos) {
      return invalid;
    }
    std::uint64_t value = whole * unit->nanos;
    // For "1.5h" the whole part gives 3.6e12, and 5 * (3.6e12 / 10) adds 1.8e12. The cast cuts off
    // anything below a nanosecond.
    if (fraction > 0) {
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(unit->nanos) / scale));
      if (value > kMax) {
        return invalid;
      }
    }
    if (value > kMax - total) {
      return invalid;
    }
    total += value;
  }
  if (total == kMax && !negative) {
    return invalid;
  }
  // The magnitude 2^63 has no positive int64 to negate, so the minimum is named directly.
  const auto count = total == kMax
                         ? std::numeric_limits<std::int64_t>::min()
                         : (negative ? -static_cast<std::int64_t>(total) : static_cast<std::int64_t>(total));
  return std::chrono::nanoseconds(count);
}

std::string FormatGoDuration(std::chrono::nanoseconds duration) {
  constexpr std::uint64_t kMicrosecond = 1'000;
  constexpr std::uint64_t kMillisecond = 1'000'000;
  constexpr std::uint64_t kSecond = 1'000'000'000;
  const std::int64_t nanoseconds = duration.count();
  const bool negative = nanoseconds < 0;
  // Subtracting in unsigned arithmetic is defined even for the smallest count, whose signed
  // negation would overflow.
  std::uint64_t u =
      negative ? 0 - static_cast<std::uint64_t>(nanoseconds) : static_cast<std::uint64_t>(nanoseconds);
  std::string out;
  if (u < kSecond) {
    if (u == 0) {
      return "0s";
    }
    int precision = 0;
    if (u < kMicrosecond) {
      out = "ns";
    } else if (u < kMillisecond) {
      precision = 3;
      out = "\xC2\xB5s";
    } else {
      precision = 6;
      out = "ms";
    }
    u = prependFraction(out, u, precision);
    out.insert(0, std::to_string(u));
  } else {
    // 5,400 seconds become "0s", then "30m0s", then "1h30m0s". Hours are the largest unit and are
    // not reduced further.
    out = "s";
    u = prependFraction(out, u, 9);
    out.insert(0, std::to_string(u % 60));
    u /= 60;
    if (u > 0) {
      out.insert(0, std::to_string(u % 60) + "m");
      u /= 60;
      if (u > 0) {
        out.insert(0, std::to_string(u) + "h");
      }
    }
  }
  return negative ? "-" + out : out;
}

} // namespace nubo::util
