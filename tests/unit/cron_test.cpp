/*
 * Checks ParseCron by comparing the value set of each of the five fields, or the exact error text,
 * with expectations built by two small helpers. A last test covers CronValues::Single on sets made
 * the same way. The tests share no state, and each table row is parsed on its own.
 */
#include "util/cron.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace nubo::util {
namespace {

// Adding goes one value at a time, so an empty list yields an empty set, which the Single test
// relies on.
CronValues valuesOf(std::initializer_list<int> values) {
  CronValues set;
  for (const int v : values) {
    set.Add(v);
  }
  return set;
}

// Both ends are included: span(0, 6) holds seven values, a full week.
CronValues span(int first, int last) {
  CronValues set;
  for (int v = first; v <= last; ++v) {
    set.Add(v);
  }
  return set;
}

TEST(ParseCron, ResolvesEachField) {
  struct Case {
    std::string expression;
    CronValues minute, hour, dayOfMonth, month, dayOfWeek;
  };
  // A step after a lone number runs from it to the field's maximum: 5/25 in minutes gives 5, 30
  // and 55, and 22/1 in hours gives 22 and 23. A step on a range stops at the range's end, so
  // FEB-apr/2 gives 2 and 4. Names ignore case, "?" in a day field equals "*", and overlapping
  // items such as 1-3,2 collapse into one set.
  const Case cases[] = {
      {"0 8 * 1-5 *", valuesOf({0}), valuesOf({8}), span(1, 31), span(1, 5), span(0, 6)},
      {"  */20\t0-23/6  1,15,31 jan,JUL,Dec ?  ", valuesOf({0, 20, 40}), valuesOf({0, 6, 12, 18}),
       valuesOf({1, 15, 31}), valuesOf({1, 7, 12}), span(0, 6)},
      {"5/25 22/1 ? FEB-apr/2 Mon-FRI", valuesOf({5, 30, 55}), valuesOf({22, 23}), span(1, 31),
       valuesOf({2, 4}), span(1, 5)},
      // 7 is Sunday too and folds onto 0.
      {"59 23 31 12 5-7", valuesOf({59}), valuesOf({23}), valuesOf({31}), valuesOf({12}),
       valuesOf({0, 5, 6})},
      {"0 0 * * sun,7", valuesOf({0}), valuesOf({0}), span(1, 31), span(1, 12), valuesOf({0})},
      {"0-0 1-3,2 * * *", valuesOf({0}), valuesOf({1, 2, 3}), span(1, 31), span(1, 12), span(0, 6)},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseCron(c.expression);
    // Stops at the first refused expression, because the fields below can be read only from a
    // successful result.
    ASSERT_TRUE(parsed.Ok()) << c.expression << ": " << parsed.Err().Message();
    EXPECT_EQ(parsed->minute, c.minute) << c.expression;
    EXPECT_EQ(parsed->hour, c.hour) << c.expression;
    EXPECT_EQ(parsed->dayOfMonth, c.dayOfMonth) << c.expression;
    EXPECT_EQ(parsed->month, c.month) << c.expression;
    EXPECT_EQ(parsed->dayOfWeek, c.dayOfWeek) << c.expression;
  }
}

// The field count is checked before any field is read, so @daily is reported as one field and not
// as an unknown value. Numbers too large for an int, such as 99999999999, are still reported with
// their digits intact. A range splits at its first hyphen: 1-2-3 leaves "2-3" as the bad number,
// and -5 has nothing before the hyphen.
TEST(ParseCron, RefusesWithTheFaultNamed) {
  const struct {
    std::string expression;
    std::string want;
  } cases[] = {
      {"0 8 * *",
       "cron expression \"0 8 * *\" has 4 fields, expected 5 (minute hour day-of-month month day-of-week)"},
      {"0 0 8 * * *",
       "cron expression \"0 0 8 * * *\" has 6 fields, expected 5 (minute hour day-of-month month "
       "day-of-week)"},
      {"@daily",
       "cron expression \"@daily\" has 1 fields, expected 5 (minute hour day-of-month month day-of-week)"},
      {"60 * * * *", "invalid minute field \"60\": 60 is out of range 0-59"},
      {"* 24 * * *", "invalid hour field \"24\": 24 is out of range 0-23"},
      {"* 99999999999 * * *", "invalid hour field \"99999999999\": 99999999999 is out of range 0-23"},
      {"* * 0 * *", "invalid day-of-month field \"0\": 0 is out of range 1-31"},
      {"* * * 13 *", "invalid month field \"13\": 13 is out of range 1-12"},
      {"* * * * 8", "invalid day-of-week field \"8\": 8 is out of range 0-7"},
      {"* * * FOO *", "invalid month field \"FOO\": unknown value \"FOO\""},
      {"* * * * MONDAY", "invalid day-of-week field \"MONDAY\": unknown value \"MONDAY\""},
      {"* JAN * * *", "invalid hour field \"JAN\": unknown value \"JAN\""},
      {"*/0 * * * *", "invalid minute field \"*/0\": step \"0\" is not a positive number"},
      {"*/ * * * *", "invalid minute field \"*/\": step \"\" is not a positive number"},
      {"*/99999999999 * * * *",
       "invalid minute field \"*/99999999999\": step \"99999999999\" is not a positive number"},
      {"5-1 * * * *", "invalid minute field \"5-1\": range 5-1 ends before it starts"},
      {"1-2-3 * * * *", "invalid minute field \"1-2-3\": \"2-3\" is not a number"},
      {"-5 * * * *", "invalid minute field \"-5\": missing value"},
      {"1,,2 * * * *", "invalid minute field \"1,,2\": empty list item"},
      {"? * * * *", "invalid minute field \"?\": \"?\" is only allowed in the day fields"},
      {"5s * * * *", "invalid minute field \"5s\": \"5s\" is not a number"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseCron(c.expression);
    ASSERT_FALSE(parsed.Ok()) << c.expression;
    // The text includes the field's name and the offending part, so both are pinned along with the
    // kind of fault.
    EXPECT_EQ(parsed.Err().Message(), c.want) << c.expression;
  }
}

// The value 0 is a valid single result and must stay distinct from nullopt, which covers both the
// empty set and sets of two or more.
TEST(CronValues, SingleOnlyForExactlyOneValue) {
  EXPECT_EQ(valuesOf({}).Single(), std::nullopt);
  EXPECT_EQ(valuesOf({0}).Single(), 0);
  EXPECT_EQ(valuesOf({59}).Single(), 59);
  EXPECT_EQ(valuesOf({3, 4}).Single(), std::nullopt);
}

} // namespace
} // namespace nubo::util
