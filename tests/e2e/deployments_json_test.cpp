// --json on list, ps, apply, destroy and logs, run as a script would: the release test client finds a
// newer build published, so any text besides the document (the new-version notice, a spinner, a
// table) would show on standard output.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

// Registered with the mock as a full URL, since a client talking to an HTTP proxy puts the
// absolute address in its request line.
const std::string kReleaseDescriptor = "http://releases.nubo.test/latest.json";
// Has no trailing line breaks because it is searched for within standard error, which is where the
// sentence goes when --json is given.
const std::string kAnnouncement =
    "No project name has been specified, your default project will be used (shop).";

// The domain is empty unless given. A service with one leads to a DNS record pointing at its
// public_url: "shop.example.com" on "web" gives a CNAME to "web.apps.example".
Json service(const std::string& name, const std::string& status, const std::string& domain = "") {
  return Json{{"name", name},
              {"project_name", "shop"},
              {"expected_replicas", 2},
              {"ready_replicas", 1},
              {"size", "nano"},
              {"created_at", "2020-01-01T00:00:00Z"},
              {"public_url", name + ".apps.example"},
              {"domain_name", domain},
              {"status", {{"status", status}, {"comment", ""}}}};
}

Json envelope(Json data) { return MockPlatform::Envelope(200, std::move(data)); }

// A logged-in platform whose default project "shop" runs "web" and "db", and a release location,
// reached through the same mock as the client's HTTP proxy, that publishes a newer build.
struct ScriptPlatform {
  MockPlatform mock;
  // The answer to an apply, keyed by service name. The POST handler reads it when the request
  // arrives, so a test may alter it after construction. JSON object keys are kept sorted, which
  // puts "db" ahead of "web".
  Json applied =
      Json{{"web", service("web", "deployed", "shop.example.com")}, {"db", service("db", "deployed")}};

  ScriptPlatform() {
    mock.AcceptAnyToken();
    // This reply is a bare document without the envelope that the platform's own endpoints use.
    mock.On("GET", kReleaseDescriptor, [](const RecordedRequest&) {
      return MockResponse::Json(
          200, Json{{"version", "v0.18.0"}, {"commit", "b4c1d2e"}, {"build_time", "2025-11-13T09:59:20"}});
    });
    mock.On("GET", "/v1/projects/default/", [](const RecordedRequest&) {
      return MockResponse::Json(200, envelope(Json{{"name", "shop"}}));
    });
    // Returns one service where the project endpoint below returns two, so the length of the list
    // shows which of them the client asked.
    mock.OnPrefix("GET", "/v1/accounts/", [](const RecordedRequest&) {
      return MockResponse::Json(200, envelope(Json::array({service("web", "deployed")})));
    });
    mock.On("GET", "/v1/projects/name/shop/deployments", [](const RecordedRequest&) {
      return MockResponse::Json(
          200, envelope(Json::array({service("web", "deployed"), service("db", "deployed")})));
    });
    mock.On("GET", "/v1/projects/name/shop/volumes",
            [](const RecordedRequest&) { return MockResponse::Json(200, envelope(Json::array())); });
    mock.On("GET", "/v1/deployments/ps", [](const RecordedRequest&) {
      return MockResponse::Json(200, envelope(Json::array({Json{{"name", "web-7d9f"},
                                                                {"application", "web"},
                                                                {"project_name", "shop"},
                                                                {"restarts", "2"},
                                                                {"status", "Running"},
                                                                {"created_at", "2020-01-01T00:00:00Z"}}})));
    });
    // Captures this to reach the current value of applied, so the platform object must stay where
    // it was constructed while requests can arrive.
    mock.On("POST", "/v1/deployments",
            [this](const RecordedRequest&) { return MockResponse::Json(200, envelope(applied)); });
    // Reports "db" alone whatever was asked for, which lets a test name a second service and see
    // it listed as not found.
    mock.On("DELETE", "/v1/deployments", [](const RecordedRequest&) {
      return MockResponse::Json(200, envelope(Json{{"db", service("db", "destroyed")}}));
    });
    mock.On("GET", "/v1/projects/name/shop/logs", [](const RecordedRequest&) {
      // Out of order, and one time that is not a number.
      return MockResponse::Json(
          200, envelope(Json::array({
                   Json{{"pod", "web-2"}, {"timestamp", "1710921165500000000"}, {"message", "two"}},
                   Json{{"pod", "web-1"}, {"timestamp", "1710921164000000000"}, {"message", "one"}},
                   Json{{"pod", "web-1"}, {"timestamp", "soon"}, {"message", "three"}},
               })));
    });
    // Sends two messages and then closes normally, which gives a followed log an end; the command
    // must then exit by itself with status 0.
    mock.OnWebsocket(
        "/v1/projects/name/shop/follow-logs", [](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
          for (const char* message : {"first", "second"}) {
            ws.write(boost::asio::buffer(
                Json{{"pod", "web-1"}, {"timestamp", "1710921164000000000"}, {"message", message}}.dump()));
          }
          ws.close(boost::beast::websocket::close_code::normal);
        });
  }
};

// The release test client, logged in to the platform, with HOME in a fresh temporary folder.
class ScriptClient : public NuboRun {
public:
  explicit ScriptClient(const MockPlatform& mock) {
    SetExecutable(NUBO_RELEASE_TEST_CLIENT);
    // Sends plain HTTP requests through the mock, so the release host name never has to resolve.
    SetEnv("http_proxy", mock.BaseUrl());
    WriteConfig(mock.ApiRoot(), "tok", "acc-1");
    // "web" uses a secret read from key.txt, so an apply handles secret content that the tests can
    // then look for in the output.
    WriteFile(Home() / "compose.yaml",
              "services:\n  web:\n    image: nginx\n    secrets: [key]\n  db:\n    image: postgres\n"
              "secrets:\n  key:\n    file: ./key.txt\n");
    // This exact text is searched for in standard error after a run, and the dry run must show
    // "********" in its place.
    WriteFile(Home() / "key.txt", "s3cret");
  }
};

// Every line of `out`, each parsed as one JSON document; a line that is not JSON fails the test.
std::vector<Json> jsonLines(const std::string& out) {
  std::vector<Json> lines;
  std::istringstream in(out);
  // getline drops the final line break without yielding an extra empty line, but a blank line in
  // between is kept and fails as not being JSON. A document spread over several lines would fail
  // as well.
  for (std::string line; std::getline(in, line);) {
    // With exceptions turned off, bad input gives a discarded value, so the failure message can
    // quote the line. The value is still stored, which keeps the line count true for later checks.
    const Json parsed = Json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << line;
    lines.push_back(parsed);
  }
  return lines;
}

// Keeps the order of the input, so comparing the result also checks how the services were sorted;
// at() throws if an entry has no name.
std::vector<std::string> names(const Json& services) {
  std::vector<std::string> found;
  for (const Json& s : services) {
    found.push_back(s.at("name"));
  }
  return found;
}

TEST(JsonOutput, EachDeploymentCommandPrintsOnlyItsDocument) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Returns void because ASSERT macros need that. A failed ASSERT leaves just the check, and the
    // loop goes on with the remaining expectations for the same run.
    std::function<void(const std::vector<Json>&)> check; // the lines of standard output
    std::string wantErr;                                 // part of standard error
  };
  const std::vector<Case> cases = {
      {"list of the account",
       {"list", "--json"},
       [](const std::vector<Json>& out) {
         // The sizes are asserted first because indexing a const JSON array past its end is
         // undefined behaviour.
         ASSERT_EQ(out.size(), 1u);
         ASSERT_EQ(out[0].size(), 1u);
         EXPECT_EQ(out[0][0]["name"], "web");
         EXPECT_EQ(out[0][0]["expected_replicas"], 2);
         EXPECT_EQ(out[0][0]["ready_replicas"], 1);
         EXPECT_EQ(out[0][0]["created_at"], "2020-01-01T00:00:00Z");
         EXPECT_EQ(out[0][0]["status"]["status"], "deployed");
       },
       ""},
      {"ls of a project",
       {"ls", "-p", "shop", "--json", "--show-replicas"},
       [](const std::vector<Json>& out) {
         ASSERT_EQ(out.size(), 1u);
         // The platform's order, "web" then "db", is kept here, whereas the apply case below
         // expects the names sorted.
         EXPECT_EQ(names(out[0]), (std::vector<std::string>{"web", "db"}));
       },
       ""},
      {"ps of the default project",
       {"ps", "--json"},
       [](const std::vector<Json>& out) {
         ASSERT_EQ(out.size(), 1u);
         ASSERT_EQ(out[0].size(), 1u);
         EXPECT_EQ(out[0][0]["name"], "web-7d9f");
         EXPECT_EQ(out[0][0]["application"], "web");
         EXPECT_EQ(out[0][0]["restarts"], "2");
         // The mock's reply has no such field, so the client must write the key itself with a null
         // value.
         EXPECT_EQ(out[0][0]["last_terminated_info"], nullptr);
       },
       kAnnouncement},
      {"apply",
       {"apply", "--json", "-f", "compose.yaml"},
       [](const std::vector<Json>& out) {
         ASSERT_EQ(out.size(), 1u);
         EXPECT_EQ(out[0]["project"], "shop");
         EXPECT_EQ(names(out[0]["services"]), (std::vector<std::string>{"db", "web"}));
         // Index 1 is "web", since the services come out ordered by name.
         EXPECT_EQ(out[0]["services"][1]["status"]["status"], "deployed");
         // One record for two services: "db" has an empty domain and gets none.
         EXPECT_EQ(out[0]["dns_records"],
                   Json::parse(R"([{"name":"shop.example.com","type":"CNAME","value":"web.apps.example"}])"));
       },
       kAnnouncement},
      {"apply dry run",
       {"apply", "--dry-run", "--json", "-p", "shop", "-f", "compose.yaml"},
       [](const std::vector<Json>& out) {
         // A dry run prints the specification, where services are an object keyed by name, rather
         // than the result list that a real apply gives.
         ASSERT_EQ(out.size(), 1u);
         EXPECT_EQ(out[0]["name"], "shop");
         EXPECT_EQ(out[0]["services"]["web"]["image"], "nginx");
         EXPECT_EQ(out[0]["secrets"]["key"]["content"], "********");
       },
       "Services will be launched within project 'shop'.\n"},
      {"destroy",
       {"destroy", "--json", "-n", "db", "-n", "worker", "-p", "shop"},
       [](const std::vector<Json>& out) {
         ASSERT_EQ(out.size(), 1u);
         EXPECT_EQ(out[0]["project"], "shop");
         EXPECT_EQ(names(out[0]["services"]), std::vector<std::string>{"db"});
         EXPECT_EQ(out[0]["services"][0]["status"]["status"], "destroyed");
         // "worker" was requested but is absent from the platform's answer, so it is listed here
         // and the command still succeeds.
         EXPECT_EQ(out[0]["not_found"], Json::array({"worker"}));
         EXPECT_EQ(out[0]["dns_records"], Json::array());
         EXPECT_EQ(out[0]["remaining_volumes"], Json::array());
       },
       ""},
      {"logs, sorted, times in RFC 3339",
       {"logs", "--json", "--timestamps", "web"},
       [](const std::vector<Json>& out) {
         // The mock sends the entries as 45.5 s, 44 s and "soon". They must come out as 44, 45.5
         // and then the unreadable time, which sorts last and becomes null instead of dropping its
         // message.
         ASSERT_EQ(out.size(), 3u);
         EXPECT_EQ(out[0],
                   Json::parse(R"({"pod":"web-1","timestamp":"2024-03-20T07:52:44Z","message":"one"})"));
         // The input is in nanoseconds: 1710921165500000000 is 1710921165.5 seconds, so the half
         // second has to survive the conversion.
         EXPECT_EQ(out[1]["timestamp"], "2024-03-20T07:52:45.5Z");
         EXPECT_EQ(out[2]["timestamp"], nullptr);
         EXPECT_EQ(out[2]["message"], "three");
       },
       kAnnouncement},
      {"followed logs",
       {"logs", "-f", "--json", "web"},
       [](const std::vector<Json>& out) {
         // Each message is a document on its own line, so a script can handle it as it arrives.
         ASSERT_EQ(out.size(), 2u);
         EXPECT_EQ(out[0]["message"], "first");
         EXPECT_EQ(out[1]["message"], "second");
         EXPECT_EQ(out[1]["pod"], "web-1");
       },
       "[Press Ctrl+C to stop]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptPlatform platform;
    ScriptClient nubo(platform.mock);
    const ProcessResult r = nubo(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Stops before back() is called, which is undefined on an empty string.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // A carriage return would betray a spinner, an escape byte colours, and the last text the
    // new-version notice.
    EXPECT_FALSE(Contains(r.out, "\r") || Contains(r.out, "\x1b") || Contains(r.out, "nubo upgrade"))
        << r.out;
    c.check(jsonLines(r.out));
    EXPECT_TRUE(Contains(r.err, c.wantErr)) << r.err;
    EXPECT_FALSE(Contains(r.err, "s3cret")) << r.err;
  }
}

// What the test above keeps away: the same client and platform without --json print the notice.
TEST(JsonOutput, WithoutItTheNoticeFollowsTheTable) {
  ScriptPlatform platform;
  ScriptClient nubo(platform.mock);
  const ProcessResult r = nubo({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Getting all services    successful\n")) << r.out;
  // Requiring the notice at the very end also proves that the mock's newer release is found,
  // without which its absence under --json would mean nothing.
  EXPECT_TRUE(r.out.ends_with("Please update as soon as possible by running `nubo upgrade`\n")) << r.out;
}

// Errors stay text on standard error with the usual status; a document is printed once the platform
// has answered the apply or destroy, whatever it answered.
TEST(JsonOutput, FailuresLeaveStandardOutputToTheDocument) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Runs after the platform has its normal handlers and before the client starts, so it can
    // override a handler or change the data to be returned.
    std::function<void(ScriptPlatform&)> arrange;
    bool wantDocument;
    std::string wantErr; // part of standard error
  };
  // Builds an arrange step: failing("GET", "/v1/deployments/ps") returns a function that makes
  // that one endpoint answer 500. The pointers are captured by value and refer to string literals,
  // so they stay valid when the step runs later.
  const auto failing = [](const char* method, const char* path) {
    return [method, path](ScriptPlatform& platform) {
      platform.mock.On(method, path, [](const RecordedRequest&) {
        return MockResponse::Json(500, MockPlatform::Envelope(500, nullptr, "database down"));
      });
    };
  };
  const std::vector<Case> cases = {
      {"list",
       {"list", "--json", "-p", "shop"},
       failing("GET", "/v1/projects/name/shop/deployments"),
       false,
       "\nCannot list services: database down\n"},
      {"ps",
       {"ps", "--json", "-p", "shop"},
       failing("GET", "/v1/deployments/ps"),
       false,
       "Cannot get containers status: database down"},
      {"apply refused",
       {"apply", "--json", "-p", "shop", "-f", "compose.yaml"},
       failing("POST", "/v1/deployments"),
       false,
       "\nCannot apply specification: database down\n"},
      {"apply with a service not deployed",
       {"apply", "--json", "-p", "shop", "-f", "compose.yaml"},
       [](ScriptPlatform& platform) { platform.applied["db"] = service("db", "error"); },
       true,
       ""},
      {"destroy refused",
       {"destroy", "--json", "-p", "shop", "-n", "db"},
       failing("DELETE", "/v1/deployments"),
       false,
       "\nCannot destroy services: database down"},
      {"unknown service's logs",
       {"logs", "--json", "-p", "shop", "cache"},
       [](ScriptPlatform&) {},
       false,
       "\nCannot perform command: service not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptPlatform platform;
    c.arrange(platform);
    ScriptClient nubo(platform.mock);
    const ProcessResult r = nubo(c.args);
    // Expected even where a document is printed: an apply that the platform answered still fails
    // if a service ended in error.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, c.wantErr)) << r.err;
    if (c.wantDocument) {
      // Parses the whole output as one document and throws if anything else surrounds it. Index 0
      // is "db", the service put in error, because the names are sorted.
      const Json document = Json::parse(r.out);
      EXPECT_EQ(document["services"][0]["status"]["status"], "error");
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

} // namespace
} // namespace nubo::testing
