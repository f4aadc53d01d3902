#include "util/rfc3339.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace nubo::util {
namespace {

TEST(Rfc3339, ParsesAndWritesBack) {
  const struct {
    const char* text;
    std::int64_t unix_seconds;
    std::int32_t nanos;
    std::int32_t offset;
    const char* written;
  } cases[] = {
      {"2024-03-20T07:52:44Z", 1710921164, 0, 0, "2024-03-20T07:52:44Z"},
      {"2024-03-20t07:52:44z", 1710921164, 0, 0, "2024-03-20T07:52:44Z"},
      {"2024-03-20T07:52:44.123456789Z", 1710921164, 123456789, 0, "2024-03-20T07:52:44.123456789Z"},
      {"2024-03-20T07:52:44.000000001Z", 1710921164, 1, 0, "2024-03-20T07:52:44.000000001Z"},
      {"2024-03-20T07:52:44.5Z", 1710921164, 500000000, 0, "2024-03-20T07:52:44.5Z"},
      {"2024-03-20T07:52:44.120Z", 1710921164, 120000000, 0, "2024-03-20T07:52:44.12Z"},
      {"2024-03-20T07:52:44.000Z", 1710921164, 0, 0, "2024-03-20T07:52:44Z"},
      {"2024-03-20T08:52:44.25+01:00", 1710921164, 250000000, 3600, "2024-03-20T08:52:44.25+01:00"},
      {"2024-02-29T23:59:59-05:30", 1709270999, 0, -19800, "2024-02-29T23:59:59-05:30"},
      {"2024-03-20T07:52:44-00:00", 1710921164, 0, 0, "2024-03-20T07:52:44Z"},
      {"1970-01-01T00:00:00Z", 0, 0, 0, "1970-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.999999999Z", -1, 999999999, 0, "1969-12-31T23:59:59.999999999Z"},
      {"2000-02-29T12:00:00Z", 951825600, 0, 0, "2000-02-29T12:00:00Z"},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0, "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0, "9999-12-31T23:59:59Z"},
      // The offset can carry the local date across a day boundary.
      {"2024-01-01T00:30:00+02:00", 1704061800, 0, 7200, "2024-01-01T00:30:00+02:00"},
  };
  for (const auto& c : cases) {
    const Result<Timestamp> parsed = ParseRFC3339(c.text);
    ASSERT_TRUE(parsed.Ok()) << c.text << ": " << parsed.Err().Message();
    EXPECT_TRUE(parsed->IsSet()) << c.text;
    EXPECT_EQ(parsed->UnixSeconds(), c.unix_seconds) << c.text;
    EXPECT_EQ(parsed->Nanos(), c.nanos) << c.text;
    EXPECT_EQ(parsed->OffsetSeconds(), c.offset) << c.text;
    EXPECT_EQ(FormatRFC3339(*parsed), c.written) << c.text;
  }
}

TEST(Rfc3339, RejectsMalformedText) {
  const char* const cases[] = {
      "",
      "2024-03-20",
      "2024-03-20 07:52:44Z",
      "2024-03-20T07:52Z",
      "2024-03-20T07:52:44",
      "2024-03-20T07:52:44Zjunk",
      "2024-03-20T07:52:44Z ",
      " 2024-03-20T07:52:44Z",
      "24-03-20T07:52:44Z",
      "2024-3-20T07:52:44Z",
      "+2024-03-20T07:52:44Z",
      "2024-03-20T07:52:44.Z",
      "2024-03-20T07:52:44.1234567891Z",
      "2024-03-20T07:52:44,5Z",
      "2024-03-20T07:52:44+0100",
      "2024-03-20T07:52:44+01",
      "2024-03-20T07:52:44UTC",
      "2024-00-20T07:52:44Z",
      "2024-13-20T07:52:44Z",
      "2024-03-00T07:52:44Z",
      "2024-04-31T07:52:44Z",
      "2023-02-29T07:52:44Z",
      "1900-02-29T07:52:44Z",
      "2024-03-20T24:00:00Z",
      "2024-03-20T07:60:44Z",
      "2024-03-20T07:52:60Z",
      "2024-03-20T07:52:44+24:00",
      "2024-03-20T07:52:44+01:60",
  };
  for (const char* text : cases) {
    const Result<Timestamp> parsed = ParseRFC3339(text);
    EXPECT_FALSE(parsed.Ok()) << '"' << text << "\" was accepted";
  }
  const Result<Timestamp> parsed = ParseRFC3339("2024-13-20T07:52:44Z");
  ASSERT_FALSE(parsed.Ok());
  EXPECT_EQ(parsed.Err().Message(), "invalid RFC 3339 time \"2024-13-20T07:52:44Z\": month out of range");
}

TEST(Rfc3339, UnsetTimestamp) {
  const Timestamp unset;
  EXPECT_FALSE(unset.IsSet());
  EXPECT_EQ(FormatRFC3339(unset), "");
  // The Unix epoch is a real instant, distinct from "unset".
  EXPECT_NE(unset, Timestamp::FromUnix(0));
}

TEST(Rfc3339, ConstructionNormalisesNanoseconds) {
  EXPECT_EQ(Timestamp::FromUnixNanos(-1), Timestamp::FromUnix(-1, 999'999'999));
  EXPECT_EQ(Timestamp::FromUnixNanos(1'500'000'000), Timestamp::FromUnix(1, 500'000'000));
  EXPECT_EQ(Timestamp::FromUnix(10, -1), Timestamp::FromUnix(9, 999'999'999));
  EXPECT_EQ(FormatRFC3339(Timestamp::FromUnix(1710921164, 0, 3600)), "2024-03-20T08:52:44+01:00");
}

TEST(Rfc3339, ClockConversions) {
  using std::chrono::system_clock;
  const Result<Timestamp> parsed = ParseRFC3339("2024-03-20T08:52:44.123456789+01:00");
  ASSERT_TRUE(parsed.Ok());
  const system_clock::time_point when = parsed->TimePoint();
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count(),
            1710921164123456789);
  EXPECT_EQ(system_clock::to_time_t(when), 1710921164);

  const Timestamp back = Timestamp::FromTimePoint(when);
  EXPECT_EQ(back.UnixSeconds(), 1710921164);
  EXPECT_EQ(back.Nanos(), 123456789);
  EXPECT_EQ(back.OffsetSeconds(), 0);

  const Timestamp beforeEpoch =
      Timestamp::FromTimePoint(system_clock::time_point(std::chrono::milliseconds(-1500)));
  EXPECT_EQ(beforeEpoch, Timestamp::FromUnix(-2, 500'000'000));

  // Beyond the clock's range the conversion saturates instead of overflowing.
  const Result<Timestamp> far = ParseRFC3339("9999-12-31T23:59:59Z");
  ASSERT_TRUE(far.Ok());
  EXPECT_EQ(far->TimePoint(), system_clock::time_point::max());
  const Result<Timestamp> early = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(early.Ok());
  EXPECT_EQ(early->TimePoint(), system_clock::time_point::min());
}

} // namespace
} // namespace nubo::util
