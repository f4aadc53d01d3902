// `auth status`: what the client would use and whether the platform takes the token, in each state,
// as text and as JSON.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

// Every run that has a token uses this one value, from the configuration file or from NUBO_AUTH.
// The loop near the end of the test searches both output streams for it, so it must not be a word
// the report could contain by chance.
constexpr const char* kToken = "tok-4711";

// Each case gets a mock platform and a client environment of its own, then runs the command twice,
// first as text and then as JSON. Both runs must give the same exit status: 0 when the token is
// accepted and 1 in every other state.
TEST(AuthStatus, ReportsEachStateAsTextAndJson) {
  struct Case {
    std::string name;
    bool ciRun;
    bool loggedIn;  // interactive runs: a token in the file
    int tokenCheck; // the platform's answer to the token check; 0 when nothing listens
    bool apiUrlSet; // the platform named by NUBO_API_URL rather than by the file
    int wantStatus;
    std::string wantTokenLine;
    Json wantJson; // without "api_url" and "config_file", which depend on the run
  };
  // The first case lets the platform answer 200 although there is no token. Status 1 and a request
  // count of 0 then show that the client decides "missing" by itself, without asking.
  const std::vector<Case> cases = {
      {"not logged in", false, false, 200, false, 1, "none: log in with 'nubo auth login'",
       Json{{"api_url_source", "config_file"},
            {"mode", "interactive"},
            {"account", nullptr},
            {"token", "missing"},
            {"token_accepted", false},
            {"error", nullptr}}},
      {"accepted", false, true, 200, false, 0, "accepted by the platform",
       Json{{"api_url_source", "config_file"},
            {"mode", "interactive"},
            {"account", "acc-1"},
            {"token", "accepted"},
            {"token_accepted", true},
            {"error", nullptr}}},
      {"refused", false, true, 401, false, 1, "refused by the platform: log in again with 'nubo auth login'",
       Json{{"api_url_source", "config_file"},
            {"mode", "interactive"},
            {"account", "acc-1"},
            {"token", "refused"},
            {"token_accepted", false},
            {"error", nullptr}}},
      {"platform failing", false, true, 500, false, 1, "not accepted: received response 500 from server",
       Json{{"api_url_source", "config_file"},
            {"mode", "interactive"},
            {"account", "acc-1"},
            {"token", "failed"},
            {"token_accepted", false},
            {"error", "received response 500 from server"}}},
      {"unreachable", false, true, 0, false, 1,
       "not checked: cannot contact server: GET http://127.0.0.1:1/v1/_token/valid: dial tcp 127.0.0.1:1: "
       "connection refused",
       Json{{"api_url_source", "config_file"},
            {"mode", "interactive"},
            {"account", "acc-1"},
            {"token", "unreachable"},
            {"token_accepted", false},
            {"error", "cannot contact server: GET http://127.0.0.1:1/v1/_token/valid: dial tcp 127.0.0.1:1: "
                      "connection refused"}}},
      {"CI/CD, accepted", true, false, 200, true, 0, "accepted by the platform",
       Json{{"api_url_source", "NUBO_API_URL"},
            {"mode", "ci_cd"},
            {"account", nullptr},
            {"token", "accepted"},
            {"token_accepted", true},
            {"error", nullptr}}},
      {"CI/CD, refused", true, false, 401, true, 1,
       "refused by the platform: check the deploy token in NUBO_AUTH",
       Json{{"api_url_source", "NUBO_API_URL"},
            {"mode", "ci_cd"},
            {"account", nullptr},
            {"token", "refused"},
            {"token_accepted", false},
            {"error", nullptr}}},
      {"interactive, NUBO_API_URL", false, true, 200, true, 0, "accepted by the platform",
       Json{{"api_url_source", "NUBO_API_URL"},
            {"mode", "interactive"},
            {"account", "acc-1"},
            {"token", "accepted"},
            {"token_accepted", true},
            {"error", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MockPlatform mock;
    const int answer = c.tokenCheck;
    // The handler holds its own copy of the status. With a tokenCheck of 0 it is registered but
    // not reached, because the root chosen below points elsewhere. Where it is reached, the two
    // runs add up to two requests, the total compared at the end.
    mock.On("GET", "/v1/_token/valid", [answer](const RecordedRequest&) {
      return MockResponse::Json(answer, MockPlatform::Envelope(answer, nullptr));
    });
    // Port 1 on the loopback address stands for a platform where nothing listens, and the
    // "unreachable" case expects this exact address in its error text. The text report, the JSON
    // report and the setup all use this one variable, so they cannot drift apart.
    const std::string root = c.tokenCheck == 0 ? "http://127.0.0.1:1/v1" : mock.ApiRoot();
    NuboRun nubo;
    nubo.SetEnv("NUBO_NO_UPDATE_NOTIFIER", "1");
    // A CI/CD run gets its token from the environment and no configuration file is written for it.
    // Its report must accordingly show no account and no file.
    if (c.ciRun) {
      nubo.SetEnv("NUBO_AUTH", kToken);
    } else {
      // When NUBO_API_URL is to win, the file names an address where nothing listens. In the
      // "interactive, NUBO_API_URL" case, a client that preferred the file would report
      // "unreachable" instead of "accepted". Without a login, token and account are both passed as
      // empty strings.
      nubo.WriteConfig(c.apiUrlSet ? "http://127.0.0.1:1/v1" : root, c.loggedIn ? kToken : "",
                       c.loggedIn ? "acc-1" : "");
    }
    if (c.apiUrlSet) {
      nubo.SetEnv("NUBO_API_URL", root);
    }
    const std::string configFile = c.ciRun ? "" : nubo.ConfigFile().string();

    ProcessResult text = nubo({"auth", "status"});
    EXPECT_EQ(text.exitCode, c.wantStatus);
    const std::string source = c.apiUrlSet ? "from NUBO_API_URL" : "from the configuration file";
    // The whole output is compared, padding included: each label is filled to 21 characters, so
    // "Mode:" takes 16 spaces and "Configuration file:" takes 2. A longer label would shift the
    // column and every line here with it.
    EXPECT_EQ(text.out,
              "API root:            " + root + " (" + source + ")\n" +
                  "Mode:                " + (c.ciRun ? "CI/CD (token from NUBO_AUTH)" : "interactive") +
                  "\n" + "Configuration file:  " + (c.ciRun ? "none (not read in CI/CD mode)" : configFile) +
                  "\n" + "Account:             " + (c.loggedIn ? "acc-1" : "none") + "\n" +
                  "Token:               " + c.wantTokenLine + "\n");
    // The report is the whole answer: no guard message, no error line.
    EXPECT_EQ(text.err.substr(c.ciRun ? text.err.find('\n') + 1 : 0), "");

    ProcessResult json = nubo({"auth", "status", "--json"});
    EXPECT_EQ(json.exitCode, c.wantStatus);
    // The table is const and cannot know the mock's port or the path of the file, so a copy is
    // completed with the two values that depend on the run.
    Json want = c.wantJson;
    want["api_url"] = root;
    // Without a file the key must still be present and hold null. An absent key or an empty string
    // would make the comparison below fail.
    want["config_file"] = c.ciRun ? Json(nullptr) : Json(configFile);
    // With exceptions turned off, output that is not JSON becomes a discarded value. That differs
    // from the expected object, so the check fails and prints the raw output rather than throwing.
    // Key order and spacing play no part in the comparison.
    EXPECT_EQ(Json::parse(json.out, nullptr, false), want) << json.out;
    EXPECT_TRUE(json.out.ends_with("}\n")) << json.out;

    // Both streams of both runs are searched, since a token could also slip out through an error
    // message.
    for (const ProcessResult* r : {&text, &json}) {
      EXPECT_FALSE(Contains(r->out + r->err, kToken));
    }
    // The token check is the only request, and only with a token to check.
    EXPECT_EQ(mock.Requests().size(), c.tokenCheck != 0 && (c.loggedIn || c.ciRun) ? 2U : 0U);
  }
}

} // namespace
} // namespace nubo::testing
