#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace nubo::util {

// A non-negative amount (of bytes, typically) held exactly as a decimal fraction, so that "1.5Ki"
// and "0.1" keep their true values.
class Quantity {
public:
  // The amount as a number of whole `unit`s, or nothing when it is not an exact multiple of `unit`
  // (which must not be 0).
  std::optional<std::uint64_t> MultipleOf(std::uint64_t unit) const;

private:
  friend Result<Quantity> ParseQuantity(std::string_view text);

  // The amount is integral_ + fraction_ / 10^19, with fraction_ < 10^19.
  std::uint64_t integral_ = 0;
  std::uint64_t fraction_ = 0;
};

// Reads a decimal number with an optional fraction ("1", "1.5", ".5", "+2") and at most one suffix:
// k M G T P E (powers of 1000), Ki Mi Gi Ti Pi Ei (powers of 1024), or an exponent e/E with an
// optional sign ("1e9", "15E-1"). Amounts over 2^64 - 1, or with a fraction finer than 10^-19, are
// errors.
Result<Quantity> ParseQuantity(std::string_view text);

} // namespace nubo::util
