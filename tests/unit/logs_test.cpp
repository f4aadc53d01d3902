// Time windows, ordering and line format of the logs command, and the websocket URLs of both
// streaming sessions.
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands/deployments.h"
#include "server/streams.h"
#include "util/duration.h"

namespace nubo {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Results are compared as nanosecond counts. Both spellings of the micro sign, U+00B5 and U+03BC,
// mean the same unit. 2562047h is the largest whole number of hours that fits a signed 64-bit
// nanosecond count.
TEST(ParseGoDuration, AcceptsTheDurationSyntax) {
  struct Case {
    const char* text;
    nanoseconds want;
  };
  const Case cases[] = {
      {"2s", 2s},
      {"2m", 2min},
      {"2h", 2h},
      {"1h30m", 90min},
      {"1.5h", 90min},
      {"-2m", -2min},
      {"+5s", 5s},
      {"0", 0s},
      {".5s", 500ms},
      {"1.s", 1s},
      {"300ms", 300ms},
      {"1us", 1us},
      {"1\xC2\xB5s", 1us},
      {"1\xCE\xBCs", 1us},
      {"7ns", 7ns},
      {"1h1m1s1ms", 1h + 1min + 1s + 1ms},
      {"2562047h", 2562047h},
  };
  for (const Case& c : cases) {
    auto got = util::ParseGoDuration(c.text);
    ASSERT_TRUE(got.Ok()) << c.text << ": " << got.Err().Message();
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

// A number needs a unit ("0" above is the exception), units are lower case, and a sign may stand
// only at the front. 9223372036854775808ns is one more than a signed 64-bit count can hold, so it
// must be an error and not wrap to a negative duration.
TEST(ParseGoDuration, RejectsOtherTexts) {
  for (const char* text : {"", "-", "2", "1.5", "h", ".s", "2x", "2 s", "1h-30m", "3d", "99999999999h",
                           "9223372036854775808ns", "2S"}) {
    EXPECT_FALSE(util::ParseGoDuration(text).Ok()) << text;
  }
}

class LogsTimeArguments : public ::testing::Test {
protected:
  // Fixed at 2024-03-20 08:00 UTC and passed to the parser as the current time, so the expected
  // windows are exact and do not depend on when the test runs.
  const std::chrono::system_clock::time_point now_ =
      std::chrono::sys_days{std::chrono::year{2024} / 3 / 20} + 8h;
  util::Result<server::Period> parse(const std::string& last, const std::string& start,
                                     const std::string& end) {
    return cli::commands::detail::ParseLogsTimeArguments(last, start, end, now_);
  }
};

// With no arguments the window reaches 120 hours back, from 2024-03-15 08:00 to now. A negative
// "last" is subtracted like any other, so "-2m" starts at 08:02 and ends at 08:00: the order of
// the bounds is not checked for it.
TEST_F(LogsTimeArguments, Windows) {
  struct Case {
    const char* name;
    const char* last;
    const char* start;
    const char* end;
    std::chrono::system_clock::time_point from, to;
  };
  // The result is dereferenced without a check, so only valid timestamps may be passed. An offset
  // is converted to UTC: 07:52:44+02:00 must equal 05:52:44Z.
  const auto at = [](const char* text) { return util::ParseRFC3339(text)->TimePoint(); };
  const Case cases[] = {
      {"default: the retention period", "", "", "", now_ - 120h, now_},
      {"last", "1h30m", "", "", now_ - 90min, now_},
      {"negative last", "-2m", "", "", now_ + 2min, now_},
      {"start alone ends now", "", "2024-03-19T07:52:44Z", "", at("2024-03-19T07:52:44Z"), now_},
      {"start and end", "", "2024-03-19T07:52:44+02:00", "2024-03-19T09:00:00.5Z", at("2024-03-19T05:52:44Z"),
       at("2024-03-19T09:00:00.5Z")},
      {"equal bounds", "", "2024-03-19T07:52:44Z", "2024-03-19T07:52:44Z", at("2024-03-19T07:52:44Z"),
       at("2024-03-19T07:52:44Z")},
  };
  for (const Case& c : cases) {
    auto got = parse(c.last, c.start, c.end);
    ASSERT_TRUE(got.Ok()) << c.name << ": " << got.Err().Message();
    EXPECT_EQ(got->Start, c.from) << c.name;
    EXPECT_EQ(got->End, c.to) << c.name;
  }
}

// An end without a start is refused, while a start alone is accepted and ends now. The order check
// is strict: a start one second after the end fails, equal bounds pass in the test above. A date
// without a time is not a timestamp.
TEST_F(LogsTimeArguments, Errors) {
  struct Case {
    const char* last;
    const char* start;
    const char* end;
    const char* want;
  };
  const Case cases[] = {
      {"2 days", "", "", "cannot parse \"last\" argument, not a valid duration"},
      {"", "yesterday", "", "cannot parse \"start\" argument, not a valid timestamp format"},
      {"", "2024-03-19", "", "cannot parse \"start\" argument, not a valid timestamp format"},
      {"", "2024-03-19T07:52:44Z", "soon", "cannot parse \"end\" argument, not a valid timestamp format"},
      {"", "2024-03-19T07:52:45Z", "2024-03-19T07:52:44Z", "\"start\" cannot be after \"end\""},
      {"", "", "2024-03-19T07:52:44Z", "incorrect arguments"},
  };
  for (const Case& c : cases) {
    auto got = parse(c.last, c.start, c.end);
    ASSERT_FALSE(got.Ok()) << c.want;
    EXPECT_EQ(got.Err().Message(), c.want);
  }
}

// Timestamps compare as numbers, not as text, so "1000" comes after "300" and "-5" before "20".
// The value of twenty nines does not fit 64 bits and counts as unparsable, like "abc" and the
// empty text.
TEST(SortLogs, ByTimestampWithUnparsableOnesLast) {
  std::vector<api::ServiceLog> logs{{"p", "300", "c"}, {"p", "abc", "x"}, {"p", "-5", "a"},
                                    {"p", "", "y"},    {"p", "20", "b"},  {"p", "99999999999999999999", "z"},
                                    {"p", "1000", "d"}};
  cli::commands::detail::SortLogs(logs);
  std::string order;
  for (const auto& log : logs) {
    order += log.Message;
  }
  // The order among the unparsable entries is left open: the checks only ask that x, y and z all
  // stand somewhere after the first four.
  EXPECT_EQ(order.substr(0, 4), "abcd");
  EXPECT_EQ(order.size(), 7U);
  for (char unparsable : std::string("xyz")) {
    EXPECT_NE(order.find(unparsable, 4), std::string::npos) << order;
  }
}

TEST(PrintLogLine, Formats) {
  // 2024-03-20T07:52:44.9Z: the fraction is dropped, not rounded.
  const api::ServiceLog log{"api-7d9f-x2", "1710921164900000000", "GET / 200"};
  const api::ServiceLog unparsable{"api-7d9f-x2", "soon", "hello"};
  // One nanosecond before the epoch. Whole seconds are taken by rounding down, which gives
  // 23:59:59 of the day before; cutting toward zero would print 1970-01-01T00:00:00Z, the same as
  // for the unparsable timestamp.
  const api::ServiceLog beforeEpoch{"api-7d9f-x2", "-1", "early"};
  struct Case {
    const char* tz;
    const api::ServiceLog* log;
    bool replica, timestamps;
    const char* want;
  };
  const Case cases[] = {
      {"UTC", &log, false, false, "GET / 200\n"},
      {"UTC", &log, true, false, "api-7d9f-x2 GET / 200\n"},
      {"UTC", &log, false, true, "2024-03-20T07:52:44Z GET / 200\n"},
      {"UTC", &log, true, true, "api-7d9f-x2 2024-03-20T07:52:44Z GET / 200\n"},
      {"Europe/Paris", &log, true, true, "api-7d9f-x2 2024-03-20T08:52:44+01:00 GET / 200\n"},
      {"UTC", &unparsable, false, true, "1970-01-01T00:00:00Z hello\n"},
      {"UTC", &beforeEpoch, false, true, "1969-12-31T23:59:59Z early\n"},
  };
  // The zone belongs to the whole process, so it is put back for later tests. The value is copied
  // into a string because the setenv calls below may invalidate the pointer from getenv. The loop
  // uses only EXPECT, as a failing ASSERT would return before the zone is restored.
  const char* saved = std::getenv("TZ");
  const std::string savedTz = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    std::ostringstream out;
    cli::commands::detail::PrintLogLine(out, *c.log, c.replica, c.timestamps);
    EXPECT_EQ(out.str(), c.want) << c.tz;
  }
  // A variable that was unset is removed again, not set to an empty text, because the two are
  // different states.
  if (saved != nullptr) {
    ::setenv("TZ", savedTz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// The scheme of the root picks that of the stream: https gives wss and http gives ws. An empty
// service or replica leaves its parameter out altogether.
TEST(StreamUrls, FollowLogs) {
  struct Case {
    const char* root;
    const char* project;
    const char* service;
    const char* replica;
    std::uint64_t limit;
    const char* want;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", "shop", "api", "", 100,
       "wss://api.example.com/v1/projects/name/shop/follow-logs?limit=100&service=api"},
      {"http://127.0.0.1:8080/v1", "shop", "api", "api-1", 5,
       "ws://127.0.0.1:8080/v1/projects/name/shop/follow-logs?limit=5&service=api&replica=api-1"},
      {"https://api.example.com", "shop", "", "", 100,
       "wss://api.example.com/projects/name/shop/follow-logs?limit=100"},
      // Names cannot change the path or add parameters.
      {"https://api.example.com/v1", "../x", "a&limit=1", "r#1", 100,
       "wss://api.example.com/v1/projects/name/..%2Fx/"
       "follow-logs?limit=100&service=a%26limit%3D1&replica=r%231"},
  };
  for (const Case& c : cases) {
    auto got = server::FollowLogsUrl(c.root, c.project, c.service, c.replica, c.limit);
    ASSERT_TRUE(got.Ok()) << c.root << ": " << got.Err().Message();
    EXPECT_EQ(*got, c.want);
  }
  // Only the scheme decides: "http" at the start of the host name does not make an ftp address
  // acceptable.
  EXPECT_FALSE(server::FollowLogsUrl("ftp://http.example.com", "shop", "", "", 1).Ok());
}

// The query comes out ordered by key, whatever the order here, and the values of a repeated key
// keep theirs, since they are the words of one command line. An empty value is still sent, as in
// "container=". A slash at the end of the root must not be doubled in the path.
TEST(StreamUrls, Exec) {
  const server::ExecQuery query{
      {"project", {"shop"}}, {"service", {"api"}},  {"command", {"sh", "-c", "echo a b"}},
      {"container", {""}},   {"detach", {"false"}}, {"interactive", {"true"}},
      {"tty", {"false"}}};
  struct Case {
    const char* root;
    const char* want;
  };
  const char* kQuery =
      "?command=sh&command=-c&command=echo+a+b&container=&detach=false&interactive=true&project="
      "shop&service=api&tty=false";
  const Case cases[] = {
      {"https://api.example.com/v1", "wss://api.example.com/v1/deployments/exec"},
      {"https://api.example.com/v1/", "wss://api.example.com/v1/deployments/exec"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/deployments/exec"},
  };
  for (const Case& c : cases) {
    auto got = server::ExecUrl(c.root, query);
    ASSERT_TRUE(got.Ok()) << c.root << ": " << got.Err().Message();
    EXPECT_EQ(*got, std::string(c.want) + kQuery);
  }
  EXPECT_FALSE(server::ExecUrl("not a url", query).Ok());
}

} // namespace
} // namespace nubo
