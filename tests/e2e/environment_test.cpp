// The variables that point the client somewhere else (NUBO_API_URL, NUBO_CONFIG_DIR,
// XDG_CONFIG_HOME) and the one that makes it say what it does (NUBO_DEBUG), run as the real
// executable against the mock platform.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

// Nothing listens there: a request that reaches it fails.
constexpr const char* kDeadRoot = "http://127.0.0.1:1/v1";

// A platform that accepts any token and lists no projects.
struct ListingPlatform {
  MockPlatform mock;
  ListingPlatform() {
    mock.AcceptAnyToken();
    mock.On("GET", "/v1/projects", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array()));
    });
  }
};

TEST(ApiUrl, GoesAheadOfTheFileAndTheBuiltInRootInBothModes) {
  struct Case {
    std::string name;
    bool ciRun;
    std::string suffix; // after the mock's API root in NUBO_API_URL
    std::string wantToken;
  };
  const std::vector<Case> cases = {
      {"interactive, ahead of the file's server_url", false, "", "file-token"},
      {"CI/CD, ahead of the built-in root; a trailing slash is dropped", true, "/", "deploy-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListingPlatform platform;
    NuboRun nubo;
    if (c.ciRun) {
      nubo.SetEnv("NUBO_AUTH", "deploy-token");
    } else {
      nubo.WriteConfig(kDeadRoot, "file-token", "acc-1");
    }
    const std::string fileBefore = ReadFile(nubo.ConfigFile());
    nubo.SetEnv("NUBO_API_URL", platform.mock.ApiRoot() + c.suffix);

    ProcessResult r = nubo({"projects", "list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto requests = platform.mock.Requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].target, "/v1/_token/valid");
    EXPECT_EQ(requests[1].target, "/v1/projects");
    EXPECT_EQ(requests[1].Header("Authorization"), "bearer " + c.wantToken);
    // A per-run setting: the file, or its absence in CI/CD mode, is as it was.
    EXPECT_EQ(ReadFile(nubo.ConfigFile()), fileBefore);
    EXPECT_EQ(std::filesystem::exists(nubo.Home() / ".config"), !c.ciRun);
  }
}

// The file keeps the address the user configured: a login made through NUBO_API_URL stores its token,
// never the override.
TEST(ApiUrl, IsNotStoredByALogin) {
  MockPlatform mock;
  mock.On("POST", "/v1/login", [](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, Json{{"account", "acc-1"},
                                                                    {"token", "tok-1"},
                                                                    {"user_name", "Ada"},
                                                                    {"billing_plan", "pro"}}));
  });
  NuboRun nubo;
  nubo.WriteConfig(kDeadRoot);
  nubo.SetEnv("NUBO_API_URL", mock.ApiRoot());
  ProcessResult r = nubo({"auth", "login"}, "me@example.com\nsecret\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(nubo.ConfigFile()),
            std::string(R"({"server_url":")") + kDeadRoot + R"(","auth_token":"tok-1","account":"acc-1"})");
}

TEST(ApiUrl, AnUnusableValueStopsTheClientBeforeAnyRequest) {
  struct Case {
    std::string value;
    std::string wantErr;
  };
  const std::string mustBe = " for NUBO_API_URL: must be an http or https URL without query, such as "
                             "https://api.example.com/v1\n";
  const std::vector<Case> cases = {
      {"ftp://files.example.com/v1",
       "\nCannot perform command: invalid value \"ftp://files.example.com/v1\"" + mustBe},
      {"http://127.0.0.1:4000/v1?x=1",
       "\nCannot perform command: invalid value \"http://127.0.0.1:4000/v1?x=1\"" + mustBe},
      // The password does not reach the message, nor a CI log.
      {"https://me:pa55word@api.example.com/v1#top",
       "\nCannot perform command: invalid value \"https://me:***@api.example.com/v1#top\"" + mustBe},
      {"http://",
       "\nCannot perform command: invalid value for NUBO_API_URL: parse \"http://\": missing host\n"},
      {"https://me:pa55 word@api.example.com/v1", "\nCannot perform command: invalid value for NUBO_API_URL: "
                                                  "parse \"https://me:***@api.example.com/v1\": "
                                                  "invalid space in URL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (const bool ciRun : {false, true}) {
      ListingPlatform platform;
      NuboRun nubo;
      nubo.WriteConfig(platform.mock.ApiRoot(), "tok");
      if (ciRun) {
        nubo.SetEnv("NUBO_AUTH", "deploy-token");
      }
      nubo.SetEnv("NUBO_API_URL", c.value);
      ProcessResult r = nubo({"projects", "list"});
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.wantErr);
      EXPECT_TRUE(platform.mock.Requests().empty());
    }
  }
}

// CI logs keep what a job prints: a proxy setting that cannot be used is named without its password.
TEST(Proxy, AnUnusableSettingIsShownWithoutItsPassword) {
  for (const std::string setting :
       {"http://me:top secret@proxy.invalid:3128", "socks5://me:top@proxy.invalid"}) {
    SCOPED_TRACE(setting);
    NuboRun nubo;
    nubo.SetEnv("NUBO_API_URL", "http://api.invalid/v1"); // never reached: the proxy is refused first
    nubo.SetEnv("HTTP_PROXY", setting);
    const ProcessResult r = nubo({"auth", "login"}, "me@example.com\nsecret\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "me:***@proxy.invalid")) << r.err;
    EXPECT_FALSE(Contains(r.err, "top")) << r.err;
  }
}

TEST(ConfigFolder, NuboConfigDirThenXdgConfigHomeThenHome) {
  struct Case {
    std::string name;
    std::string configDir;     // below the home, "" to leave unset
    std::string xdgConfigHome; // below the home, "" to leave unset
    std::string wantFile;      // below the home
  };
  const std::vector<Case> cases = {
      {"NUBO_CONFIG_DIR", "custom/dir", "", "custom/dir/config.json"},
      {"NUBO_CONFIG_DIR over XDG_CONFIG_HOME", "custom", "xdg", "custom/config.json"},
      {"XDG_CONFIG_HOME", "", "xdg", "xdg/nubo/config.json"},
      {"neither", "", "", ".config/nubo/config.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListingPlatform platform;
    NuboRun nubo;
    const auto below = [&nubo](const std::string& path) { return (nubo.Home() / path).string(); };
    if (!c.configDir.empty()) {
      nubo.SetEnv("NUBO_CONFIG_DIR", below(c.configDir));
    }
    if (!c.xdgConfigHome.empty()) {
      nubo.SetEnv("XDG_CONFIG_HOME", below(c.xdgConfigHome));
    }
    // The first run creates the file where the variables say, and only there.
    ProcessResult first = nubo({"version"});
    EXPECT_EQ(first.err, "");
    ASSERT_TRUE(std::filesystem::exists(below(c.wantFile)));
    EXPECT_EQ(std::filesystem::exists(nubo.ConfigFile()), c.wantFile == ".config/nubo/config.json");

    // Later runs read it from there.
    WriteFile(below(c.wantFile), R"({"server_url":")" + platform.mock.ApiRoot() + R"(","auth_token":"tok"})");
    ProcessResult r = nubo({"projects", "list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(platform.mock.Hits("GET", "/v1/projects"), 1U);
  }

  NuboRun relative;
  relative.SetEnv("NUBO_CONFIG_DIR", "conf");
  ProcessResult r = relative({"version"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\nCannot perform command: NUBO_CONFIG_DIR must be an absolute path, not \"conf\"\n");
  EXPECT_FALSE(std::filesystem::exists(relative.Home() / "conf"));
}

// Every exchange is on standard error, and nothing secret is: not the token, not a password from the
// address, not the password typed at a login.
TEST(Debug, TracesRequestsAndHandshakesWithoutCredentials) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    bool ciRun;
    std::vector<std::string> wantLines; // each found in a "message" of the records, {root} replaced
  };
  const std::string secretToken = "secret-token-4711";
  const std::vector<Case> cases = {
      {"interactive listing",
       {"projects", "list"},
       "",
       false,
       {"Running in interactive mode", "configuration file {home}/.config/nubo/config.json",
        "API root {root} (from NUBO_API_URL)", "GET {root}/_token/valid -> 200 (",
        "GET {root}/projects -> 200 ("}},
      {"CI/CD listing",
       {"projects", "list"},
       "",
       true,
       {"Running in CI/CD mode", "no configuration file read in CI/CD mode",
        "API root {root} (from NUBO_API_URL)", "GET {root}/projects -> 200 ("}},
      {"login", {"auth", "login"}, "me@example.com\npa55-typed\n", false, {"POST {root}/login -> 200 ("}},
      {"websocket handshake",
       {"logs", "-f", "-p", "shop", "api"},
       "",
       false,
       {"GET {wsroot}/projects/name/shop/follow-logs?limit=100&service=api -> 101 ("}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListingPlatform platform;
    platform.mock.On("POST", "/v1/login", [&secretToken](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json{{"token", secretToken}}));
    });
    platform.mock.On("GET", "/v1/projects/name/shop/deployments", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array({Json{{"name", "api"}}})));
    });
    platform.mock.OnWebsocket("/v1/projects/name/shop/follow-logs",
                              [](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
                                ws.close(boost::beast::websocket::close_code::normal);
                              });
    NuboRun nubo;
    if (c.ciRun) {
      nubo.SetEnv("NUBO_AUTH", secretToken);
    } else {
      nubo.WriteConfig(kDeadRoot, secretToken, "acc-1");
    }
    // The address carries a password of its own, which the trace must hide too.
    const std::string withPassword =
        "http://me:url-pa55@127.0.0.1:" + std::to_string(platform.mock.Port()) + "/v1";
    const std::string shown = "http://me:***@127.0.0.1:" + std::to_string(platform.mock.Port()) + "/v1";
    nubo.SetEnv("NUBO_API_URL", withPassword);
    nubo.SetEnv("NUBO_NO_UPDATE_NOTIFIER", "1");
    // Spinner frames depend on timing; their final lines do not.
    nubo.SetEnv("NUBO_PROGRESS", "plain");

    ProcessResult quiet = nubo(c.args, c.input);
    nubo.SetEnv("NUBO_DEBUG", "1");
    ProcessResult r = nubo(c.args, c.input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, quiet.out);

    std::vector<std::string> messages;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      // A prompt ("Password: ") may precede a record on its line.
      const Json record =
          Json::parse(line.substr(std::min(line.find("{\"level\""), line.size())), nullptr, false);
      if (record.is_object() && record.value("level", "") == "debug") {
        messages.push_back(record.value("message", ""));
      }
    }
    for (std::string want : c.wantLines) {
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"{root}", shown},
                                     {"{wsroot}", "ws" + shown.substr(4)},
                                     {"{home}", nubo.Home().string()}}) {
        if (auto at = want.find(from); at != std::string::npos) {
          want.replace(at, from.size(), to);
        }
      }
      EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                              [&want](const std::string& m) { return m.starts_with(want); }))
          << want << "\nin:\n"
          << r.err;
    }
    for (const std::string& secret : {secretToken, std::string("url-pa55"), std::string("pa55-typed")}) {
      EXPECT_FALSE(Contains(r.err, secret)) << secret << " in:\n" << r.err;
    }
    // Without the variable there is no trace at all.
    EXPECT_FALSE(Contains(quiet.err, "->")) << quiet.err;
    EXPECT_FALSE(Contains(quiet.err, "API root")) << quiet.err;
  }
}

} // namespace
} // namespace nubo::testing
