#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/compose/node.h"

namespace nubo::compose {
namespace {

TEST(FormatGoFloat, MatchesShortestGFormat) {
  struct Case {
    double value;
    const char* want;
  };
  const std::vector<Case> cases = {
      {1, "1"},
      {0, "0"},
      {-0.0, "-0"},
      {100.5, "100.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456, "123456"},
      {999999, "999999"},
      {123456.7, "123456.7"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {-1.25e-7, "-1.25e-07"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatGoFloat(c.value), c.want);
  }
}

TEST(NaturalLess, OrdersLikeGoMapKeys) {
  struct Case {
    const char* a;
    const char* b; // a sorts strictly before b
  };
  const std::vector<Case> cases = {
      {"a", "b"},           {"A", "a"},        {"db", "web"},       {"web", "web1"}, {"a9", "a10"},
      {"9", "10"},          {"1", "10"},       {"a1", "a01"}, // equal numbers: the shorter run first
      {"x2y", "x10y"},                                        // numbers inside the text
      {"_X", "A"},                                            // a non-letter before a letter
      {"a_", "ab"},         {"a1b", "a1_"},                   // right after a digit the letter comes first
      {"8080a", "8080:80"},                                   // ... also against punctuation
      {"-x", "x"},          {"z", "\xC3\xA9"},                // é is a letter, after z in rune order
      {"_", "\xC3\xA9"},    {"", "a"},         {"svc-2", "svc-10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_TRUE(NaturalLess(c.a, c.b));
    EXPECT_FALSE(NaturalLess(c.b, c.a));
  }
  EXPECT_FALSE(NaturalLess("same", "same"));
}

} // namespace
} // namespace nubo::compose
