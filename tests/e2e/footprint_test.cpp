// footprint for the account and for a project, run as the real executable against the mock platform.
#include <cstdint>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/table.h"
#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/table_text.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

// The last segments must agree with the configured account "acc-1" and the project argument
// "shop"; requests to other paths would miss the routes set up below.
constexpr const char* kAccountPath = "/v1/accounts/acc-1/footprint";
constexpr const char* kProjectPath = "/v1/projects/name/shop/footprint";
// Table runs print this progress line first, so the tests compare what follows it.
constexpr const char* kSpinnerDone = "Calculating your applications footprint    successful\n";

// Timestamps are Unix seconds in UTC: 1710918000 is 2024-03-20T07:00:00Z, the time the table shows
// for project "b".
Json entry(const char* project, const char* service, double energy, double carbon, bool erroneous,
           std::int64_t timestamp) {
  return Json{{"service", service},         {"project_name", project},   {"energy", energy},
              {"carbon_intensity", carbon}, {"is_erroneous", erroneous}, {"timestamp", timestamp}};
}

// Keys arrive in the library's sorted order, not in the record's field order.
Json metrics(Json footprint) {
  // The period spans 1710921164 - 1710917564 = 3600 seconds, in step with the "1h" in kShown.
  return Json{{"metric_name", "footprint"},        {"account_id", "acc-1"},
              {"timestamp", 1710921164},           {"period", {{"start", 1710917564}, {"end", 1710921164}}},
              {"carbon_intensity_unit", "gCO2eq"}, {"energy_unit", "Wh"},
              {"footprint", std::move(footprint)}, {"reference_url", "https://docs.example/method"}};
}

// Deliberately unsorted. The table orders rows by project, then service, then time, so the third
// entry (07:10) comes before the second (07:33:20) and "b" moves to the end.
const Json kEntries = Json::array({
    entry("b", "web", 1.0, 0.000001, false, 1710918000),
    entry("a", "web", 0.5, 2.25, false, 1710920000),
    entry("a", "web", 1234.5678, 123456789.0, false, 1710918600),
    entry("a", "api", 0, 0, true, 1710919200),
});

// Values are rounded to four decimals, so 0.000001 shows as 0.0000. The erroneous entry shows
// "Error" in both value columns instead of its zeros, but keeps its time.
const std::string kTable = TableText({
    {"PROJECT", "SERVICE", "ENERGY (Wh)", "CARBON INTENSITY (gCO2eq)", "TIME"},
    {"a", "api", "Error", "Error", "2024-03-20T07:20:00Z"},
    {"a", "web", "1234.5678", "123456789.0000", "2024-03-20T07:10:00Z"},
    {"a", "web", "0.5000", "2.2500", "2024-03-20T07:33:20Z"},
    {"b", "web", "1.0000", "0.0000", "2024-03-20T07:00:00Z"},
});
// Built from kTable, which must stay above it: globals of one source file are initialised from top
// to bottom.
const std::string kShown = "\nFootprint calculated over 1h\n\n" + kTable +
                           "\nFor more information please visit https://docs.example/method\n";

// One mock platform plus a client configured to talk to it. Each test builds its own, so recorded
// requests and replaced routes don't carry over between tests.
struct FootprintPlatform {
  MockPlatform mock;
  NuboRun nubo;
  FootprintPlatform() {
    mock.AcceptAnyToken();
    // Account and project answer with the same metrics, so both variants can be held against the
    // same kShown.
    for (const char* path : {kAccountPath, kProjectPath}) {
      mock.On("GET", path, [](const RecordedRequest&) {
        return MockResponse::Json(200, MockPlatform::Envelope(200, metrics(kEntries)));
      });
    }
    nubo.WriteConfig(mock.ApiRoot(), "tok", "acc-1");
  }
};

TEST(Footprint, AccountTableOverTheLastHour) {
  FootprintPlatform platform;
  // An empty format and upper-case "JSON" both give the table; the lower-case "json" of the next
  // test gives the record, so the comparison is case-sensitive.
  for (const char* format : {"", "table", "JSON"}) {
    SCOPED_TRACE(format);
    ProcessResult r = platform.nubo({"footprint", "-o", format});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(After(r.out, kSpinnerDone), kShown);
    // The footprint call is the last request of a run, hence back() rather than a fixed index.
    const RecordedRequest request = platform.mock.Requests().back();
    EXPECT_EQ(request.path, kAccountPath);
    // Without flags the window depends on the clock, so just its length is checked. A missing
    // parameter reads as "0", which fails the comparison instead of throwing on an empty optional.
    EXPECT_EQ(std::stoll(request.Query("end").value_or("0")) -
                  std::stoll(request.Query("start").value_or("0")),
              3600);
    EXPECT_EQ(request.Query("history"), "false");
  }
}

// Compares standard output as a whole, so a progress line, a final line break or any other extra
// byte would fail the test.
TEST(Footprint, AccountJsonIsTheRecordAlone) {
  FootprintPlatform platform;
  ProcessResult r = platform.nubo({"footprint", "--output", "json", "--history", "--start",
                                   "2024-03-20T06:00:00Z", "--end", "2024-03-20T08:00:00+01:00"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Fields come in the record's own order although the mock sent them sorted by key. Entries keep
  // the order received, unlike in the table, and whole numbers lose their fraction: 1.0 becomes 1.
  EXPECT_EQ(r.out, R"({"metric_name":"footprint","account_id":"acc-1","timestamp":1710921164,)"
                   R"("period":{"start":1710917564,"end":1710921164},"carbon_intensity_unit":"gCO2eq",)"
                   R"("energy_unit":"Wh","footprint":[)"
                   R"({"service":"web","project_name":"b","energy":1,"carbon_intensity":0.000001,)"
                   R"("is_erroneous":false,"timestamp":1710918000},)"
                   R"({"service":"web","project_name":"a","energy":0.5,"carbon_intensity":2.25,)"
                   R"("is_erroneous":false,"timestamp":1710920000},)"
                   R"({"service":"web","project_name":"a","energy":1234.5678,"carbon_intensity":123456789,)"
                   R"("is_erroneous":false,"timestamp":1710918600},)"
                   R"({"service":"api","project_name":"a","energy":0,"carbon_intensity":0,)"
                   R"("is_erroneous":true,"timestamp":1710919200}],)"
                   R"("reference_url":"https://docs.example/method"})");
  const RecordedRequest request = platform.mock.Requests().back();
  // Both bounds are sent as Unix seconds with the offset applied: 08:00+01:00 is 07:00Z, or
  // 1710918000, two... one hour after the start at 06:00Z.
  EXPECT_EQ(request.Query("start"), "1710914400");
  EXPECT_EQ(request.Query("end"), "1710918000");
  EXPECT_EQ(request.Query("history"), "true");
}

TEST(Footprint, ProjectAlwaysPrintsTheTable) {
  FootprintPlatform platform;
  ProcessResult r = platform.nubo({"footprint", "-p", "shop", "-o", "json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The request for JSON is ignored when a project is given: progress line and table appear as
  // usual.
  EXPECT_EQ(After(r.out, kSpinnerDone), kShown);
  EXPECT_EQ(platform.mock.Requests().back().path, kProjectPath);

  // An empty project flag means the account.
  ProcessResult account = platform.nubo({"footprint", "--project", ""});
  EXPECT_EQ(account.exitCode, 0) << account.err;
  EXPECT_EQ(platform.mock.Requests().back().path, kAccountPath);
}

TEST(Footprint, NoDataGivesTheHint) {
  FootprintPlatform platform;
  // Registering the same method and path again takes the place of the answer set by
  // FootprintPlatform, here with an empty list.
  platform.mock.On("GET", kAccountPath, [](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, metrics(Json::array())));
  });
  ProcessResult r = platform.nubo({"footprint"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The heading still appears, but the hint replaces both the table and the reference link, and
  // the run counts as a success.
  EXPECT_EQ(After(r.out, kSpinnerDone),
            "\nFootprint calculated over 1h\n\n\nNo data to be shown, try a different time "
            "range, see:\n\tnubo footprint --help\n");
}

TEST(Footprint, WindowErrorsBeforeAnyCall) {
  // Covers an end without a start, a start after the end, and a start that is no timestamp. Errors
  // are compared whole, line breaks included.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"footprint", "--end", "2024-03-20T07:00:00Z"},
       "Cannot calculate your applications footprint: incorrect arguments, please provide a start "
       "timestamp\n"},
      {{"footprint", "--start", "2024-03-20T08:00:00Z", "--end", "2024-03-20T07:00:00Z", "-o", "json"},
       "Cannot calculate your applications footprint: \"start\" cannot be after \"end\"\n"},
      // The project variant has no final line break.
      {{"footprint", "-p", "shop", "--start", "today"},
       "Cannot calculate your applications footprint: cannot parse \"start\" argument, not a valid timestamp "
       "format"},
  };
  FootprintPlatform platform;
  for (const auto& c : cases) {
    ProcessResult r = platform.nubo(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    // Empty output also shows that the window is checked before the progress line is printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // One platform serves all the cases, so a single sum at the end proves that none of them asked
  // for a footprint.
  EXPECT_EQ(platform.mock.Hits("GET", kAccountPath) + platform.mock.Hits("GET", kProjectPath), 0u);
}

TEST(Footprint, PlatformFailure) {
  FootprintPlatform platform;
  for (const char* path : {kAccountPath, kProjectPath}) {
    // Replaces both good answers with a 503 whose envelope message must reach the user.
    platform.mock.On("GET", path, [](const RecordedRequest&) {
      return MockResponse::Json(503, MockPlatform::Envelope(503, nullptr, "metrics unavailable"));
    });
  }
  constexpr const char* kErr = "\nCannot calculate your applications footprint: metrics unavailable\n";

  ProcessResult json = platform.nubo({"footprint", "-o", "json"});
  EXPECT_EQ(json.exitCode, 1);
  // A script reading JSON gets nothing on standard output when the call fails, not even a progress
  // line.
  EXPECT_EQ(json.out, "");
  EXPECT_EQ(json.err, kErr);

  ProcessResult project = platform.nubo({"footprint", "-p", "shop"});
  EXPECT_EQ(project.exitCode, 1);
  // The project run does show progress; nothing may follow its "failed" line, as the reason goes
  // to standard error.
  EXPECT_EQ(After(project.out, "Calculating your applications footprint    failed\n"), "");
  EXPECT_EQ(project.err, kErr);
}

} // namespace
} // namespace nubo::testing
