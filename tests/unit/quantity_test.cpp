#include "util/quantity.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace nubo::util {
namespace {

constexpr std::uint64_t kGiga = 1'000'000'000;

TEST(ParseQuantity, ExactValues) {
  const struct {
    std::string text;
    std::uint64_t unit;
    std::optional<std::uint64_t> want; // whole units, or nothing when not a multiple
  } cases[] = {
      {"0", 1, 0},
      {"1234", 1, 1234},
      {"+3", 1, 3},
      {"5.", 1, 5},
      {".5k", 1, 500},
      {"1.5k", 1, 1500},
      {"5G", kGiga, 5},
      {"1T", kGiga, 1000},
      {"2P", kGiga, 2'000'000},
      {"1E", 1, 1'000'000'000'000'000'000},
      {"1.5Ki", 1, 1536},
      {"1Mi", 1, 1'048'576},
      {"1Gi", 1, 1'073'741'824},
      {"15Ei", 1, 15 * (std::uint64_t{1} << 60)},
      {"1e9", kGiga, 1},
      {"1E9", kGiga, 1},
      {"1e+9", kGiga, 1},
      {"1.5e3", 1, 1500},
      {"2500e-1", 1, 250},
      {"1000000000000000000000e-3", 1, 1'000'000'000'000'000'000},
      {"18446744073709551615", 1, 18'446'744'073'709'551'615U},
      // Leading and trailing zeros carry no digits of their own.
      {"0000000000000000000000000000000000000000005G", kGiga, 5},
      {"5.0000000000000000000000000000000000000000000G", kGiga, 5},
      // Fractions stay exact where binary floating point would drift.
      {"4.35G", 10'000'000, 435},
      {"0.3G", 100'000'000, 3},
      {"0.1", 1, std::nullopt},
      {"0.1Ki", 1, std::nullopt},
      {"15E-1", 1, std::nullopt},
      {"0.0000000000000000001", 1, std::nullopt},
      {"5Gi", kGiga, std::nullopt},
      {"1500M", kGiga, std::nullopt},
      {"5G", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto q = ParseQuantity(c.text);
    ASSERT_TRUE(q.Ok()) << c.text << ": " << q.Err().Message();
    EXPECT_EQ(q->MultipleOf(c.unit), c.want) << c.text << " / " << c.unit;
  }
}

TEST(ParseQuantity, RefusesWithTheFaultNamed) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "invalid quantity \"\": expected a number"},
      {"G", "invalid quantity \"G\": expected a number"},
      {".", "invalid quantity \".\": expected a number"},
      {"-1G", "invalid quantity \"-1G\": negative amounts are not allowed"},
      {"5GB", "invalid quantity \"5GB\": unknown suffix \"GB\""},
      {"5 G", "invalid quantity \"5 G\": unknown suffix \" G\""},
      {" 5G", "invalid quantity \" 5G\": expected a number"},
      {"5g", "invalid quantity \"5g\": unknown suffix \"g\""},
      {"5K", "invalid quantity \"5K\": unknown suffix \"K\""},
      {"5ki", "invalid quantity \"5ki\": unknown suffix \"ki\""},
      {"1e", "invalid quantity \"1e\": unknown suffix \"e\""},
      {"1e-", "invalid quantity \"1e-\": unknown suffix \"e-\""},
      {"1e9G", "invalid quantity \"1e9G\": unknown suffix \"e9G\""},
      {"1.2.3", "invalid quantity \"1.2.3\": unknown suffix \".3\""},
      {"18446744073709551616", "invalid quantity \"18446744073709551616\": too large"},
      {"16Ei", "invalid quantity \"16Ei\": too large"},
      {"19E", "invalid quantity \"19E\": too large"},
      {"1e20", "invalid quantity \"1e20\": too large"},
      {"1e99999999999", "invalid quantity \"1e99999999999\": too large"},
      {"1e-20", "invalid quantity \"1e-20\": too many decimal places"},
      {"123456789012345678901234567890123456789",
       "invalid quantity "
       "\"123456789012345678901234567890123456789\": too many digits"},
  };
  for (const auto& c : cases) {
    const auto q = ParseQuantity(c.text);
    ASSERT_FALSE(q.Ok()) << c.text;
    EXPECT_EQ(q.Err().Message(), c.want) << c.text;
  }
}

} // namespace
} // namespace nubo::util
