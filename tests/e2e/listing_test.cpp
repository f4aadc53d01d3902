// list and ps, run as the real executable against the mock platform.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

// The ANSI sequence that switches bold on. Tests join it directly to the text before and after it,
// so a match also proves that the bold heading follows the progress text with nothing in between.
constexpr const char* kBold = "\x1b[1m";

// Shared starting point for the tests here: it accepts any token and names the default project
// "shop". Each test adds its own listing routes, and the object has to stay alive while nubo runs
// against it.
struct ListingPlatform {
  MockPlatform mock;
  ListingPlatform() {
    mock.AcceptAnyToken();
    mock.On("GET", "/v1/projects/default/", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json{{"name", "shop"}}));
    });
  }
};

TEST(List, AccountOrProjectWithTheAgeColumn) {
  ListingPlatform platform;
  // One ready replica out of two expected is what the "1/2" check below looks for.
  const Json web = {{"name", "web"},
                    {"project_name", "shop"},
                    {"expected_replicas", 2},
                    {"ready_replicas", 1},
                    {"size", "nano"},
                    {"created_at", "2020-01-01T00:00:00Z"},
                    {"status", {{"status", "deployed"}}}};
  // The handler holds web by reference, so web must live until the last run that lists the
  // account.
  platform.mock.OnPrefix("GET", "/v1/accounts/", [&](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array({web})));
  });
  // The project route answers with an empty list while the account route returns web. Output
  // without "web" therefore shows that -p switched routes.
  platform.mock.On("GET", "/v1/projects/name/shop/deployments", [](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array()));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");

  ProcessResult all = nubo({"ls"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_TRUE(Contains(all.out, "Getting all services    successful\n")) << all.out;
  EXPECT_TRUE(Contains(all.out, "AGE")) << all.out;
  EXPECT_TRUE(Contains(all.out, "web")) << all.out;
  EXPECT_TRUE(Contains(all.out, "1/2")) << all.out;

  ProcessResult columns = nubo({"ls", "--show-replicas", "--show-schedule"});
  EXPECT_EQ(columns.exitCode, 0) << columns.err;
  const std::vector<std::string> order = {"STATUS", "AGE",  "REPLICA NAMES", "START",       "END",
                                          "MONTHS", "DAYS", "TIMEZONE",      "MIN.REPLICAS"};
  // Each search starts just past the previous heading, so the headings must appear in this order
  // and not merely be present. The ASSERT has to stop the test on a miss: npos plus the 6
  // characters of "STATUS" would wrap round to 5 and the search would carry on from there.
  std::size_t at = 0;
  for (const std::string& heading : order) {
    std::size_t found = columns.out.find(heading, at);
    ASSERT_NE(found, std::string::npos) << heading << " in " << columns.out;
    at = found + heading.size();
  }

  ProcessResult project = nubo({"list", "-p", "shop"});
  EXPECT_EQ(project.exitCode, 0) << project.err;
  // An empty listing still prints its heading row, after one blank line.
  EXPECT_TRUE(
      Contains(project.out, "Getting services in project \"shop\"    successful\n\n" + std::string(kBold)))
      << project.out;
  EXPECT_FALSE(Contains(project.out, "web")) << project.out;
}

TEST(List, FailureReachesTheEntryPoint) {
  ListingPlatform platform;
  platform.mock.On("GET", "/v1/projects/name/shop/deployments", [](const RecordedRequest&) {
    return MockResponse::Json(500, MockPlatform::Envelope(500, nullptr, "database down"));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  ProcessResult r = nubo({"list", "-p", "shop"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.out, "Getting services in project \"shop\"    failed\n")) << r.out;
  // The whole of stderr is compared: the server's message appears once under the command's own
  // wording and once under the general one, while the "failed" progress line goes to stdout.
  EXPECT_EQ(r.err, "\nCannot list services: database down\n\nCannot perform command: database down\n");
}

TEST(Ps, ReplicasOfTheDefaultOrGivenProject) {
  ListingPlatform platform;
  // Only project=shop gets a replica; a missing parameter is treated like an empty one. The plain
  // "ps" run can show a replica only if nubo looked up the default project's name and sent it.
  platform.mock.On("GET", "/v1/deployments/ps", [](const RecordedRequest& r) {
    if (r.Query("project").value_or("") != "shop") {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array()));
    }
    // Port 80 with target 8080 and protocol TCP should print as "80:8080/tcp". The restart count
    // and the last termination share one cell, "2 (... ago. Reason: OOMKilled)".
    Json replica = {
        {"name", "web-7d9f"},
        {"image", "nginx:1.25"},
        {"ports", Json::array({Json{{"port", 80}, {"targetPort", 8080}, {"protocol", "TCP"}}})},
        {"cpu_usage", "1m"},
        {"memory_usage", "12Mi"},
        {"project_name", "shop"},
        {"application", "web"},
        {"restarts", "2"},
        {"status", "Running"},
        {"created_at", "2020-01-01T00:00:00Z"},
        {"last_terminated_info", {{"terminated_at", "2020-01-01T00:00:00Z"}, {"reason", "OOMKilled"}}}};
    return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array({replica})));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");

  ProcessResult r = nubo({"ps"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // rfind with position 0 can match only at the very start, so this is a prefix test: 0 on a
  // match, npos otherwise.
  EXPECT_EQ(r.out.rfind("No project name has been specified, your default project will be used (shop).\n", 0),
            0u)
      << r.out;
  EXPECT_TRUE(Contains(r.out, "80:8080/tcp")) << r.out;
  // The elapsed time depends on the day the test runs, so only the text on either side of it is
  // checked.
  EXPECT_TRUE(Contains(r.out, "2 (")) << r.out;
  EXPECT_TRUE(Contains(r.out, " ago. Reason: OOMKilled)")) << r.out;

  // An explicit empty -p is not the same as leaving it out: the default project is not used, no
  // notice is printed, and the mock's empty list leaves just the headings.
  ProcessResult empty = nubo({"ps", "-p", ""});
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_TRUE(
      Contains(empty.out, "Getting containers status    successful\n\n" + std::string(kBold) + "PROJECT"))
      << empty.out;
  EXPECT_FALSE(Contains(empty.out, "default project")) << empty.out;
}

TEST(Ps, FailuresEndWithStatusOne) {
  ListingPlatform platform;
  platform.mock.On("GET", "/v1/deployments/ps", [](const RecordedRequest&) {
    return MockResponse::Json(403, MockPlatform::Envelope(403, nullptr, "forbidden"));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  ProcessResult r = nubo({"ps", "-p", "shop"});
  EXPECT_EQ(r.exitCode, 1);
  // Exact match: unlike list, ps ends without a newline and without a "Cannot perform command"
  // line.
  EXPECT_EQ(r.err, "Cannot get containers status: forbidden");
}

// Output for logs and pipelines: the environment removes attributes and spinner frames; an unknown
// progress style is refused before any request.
TEST(List, OutputShapedByTheEnvironment) {
  const std::string done = "Getting services in project \"shop\"    successful\n\n";
  // frames says whether a carriage return may occur anywhere in stdout, and bold says the same for
  // escape sequences; wantStart is compared with the beginning only.
  const struct {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string wantStart;
    bool frames;
    bool bold;
  } cases[] = {
      // A listing that arrives before the first frame is drawn shows only the final line.
      {"as specified", {}, "\rGetting services in project \"shop\"", true, true},
      {"NO_COLOR", {{"NO_COLOR", "1"}}, "\rGetting services", true, false},
      {"empty NO_COLOR is unset", {{"NO_COLOR", ""}}, "\rGetting services", true, true},
      {"plain progress", {{"NUBO_PROGRESS", "plain"}}, done + kBold + "PROJECT", false, true},
      {"quiet progress", {{"NUBO_PROGRESS", "quiet"}}, "\n" + std::string(kBold) + "PROJECT", false, true},
      {"both", {{"NO_COLOR", "yes"}, {"NUBO_PROGRESS", "plain"}}, done + "PROJECT  NAME", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own mock and its own NuboRun, on which just that case's variables are
    // set.
    ListingPlatform platform;
    platform.mock.On("GET", "/v1/projects/name/shop/deployments", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array()));
    });
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
    for (const auto& [name, value] : c.environment) {
      nubo.SetEnv(name, value);
    }
    ProcessResult r = nubo({"list", "-p", "shop"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.wantStart)) << r.out;
    EXPECT_EQ(Contains(r.out, "\r"), c.frames) << r.out;
    EXPECT_EQ(Contains(r.out, "\x1b["), c.bold) << r.out;
  }

  ListingPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  nubo.SetEnv("NUBO_PROGRESS", "fancy");
  ProcessResult r = nubo({"list", "-p", "shop"});
  // A bad setting exits with 2, where a failed request exits with 1. Stdout stays empty, and the
  // mock's record confirms that the listing was not requested.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\nCannot perform command: NUBO_PROGRESS must be \"plain\" or \"quiet\", not \"fancy\"\n");
  EXPECT_TRUE(platform.mock.Requests("/v1/projects/name/shop/deployments").empty());
}

} // namespace
} // namespace nubo::testing
