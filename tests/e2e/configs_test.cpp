// configs and secrets, run as the real executable against the mock platform.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/mock_platform.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

// Bold-on and reset escape sequences; header() puts a pair around each cell, so the expected
// output is compared byte for byte, styling included.
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kPlain = "\x1b[0m";
// Ends in two line breaks because a blank line separates the sentence from the table that follows
// it on standard output.
constexpr const char* kDefaultProjectLine =
    "No project name has been specified, your default project will be used (shop).\n\n";

// Cells are passed with their padding, which therefore sits inside the bold pair: a cell "NAME  "
// becomes "\x1b[1mNAME  \x1b[0m". A column that comes out one space wider or narrower fails the
// comparison.
std::string header(const std::vector<std::string>& cells) {
  std::string line;
  for (const std::string& cell : cells) {
    line += kBold + cell + kPlain;
  }
  return line + "\n";
}

// Logged in, default project "shop"; the create call echoes what it got as the stored item.
struct StorePlatform {
  MockPlatform mock;
  StorePlatform() {
    mock.AcceptAnyToken();
    mock.On("GET", "/v1/projects/default/", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json{{"name", "shop"}}));
    });
    // One handler serves both kinds and builds its reply from the request, so the name and project
    // in the printed table prove what the client sent. The content is not echoed; tests check it
    // through the recorded body.
    for (const char* kind : {"/v1/configs", "/v1/secrets"}) {
      mock.On("POST", kind, [](const RecordedRequest& request) {
        Json body = request.JsonBody();
        Json item = {{"name", body["name"]},
                     {"project", body["project"]},
                     {"created_at", "2024-03-20T07:52:44Z"},
                     {"used_by", Json::array({"api", "worker"})}};
        return MockResponse::Json(200, MockPlatform::Envelope(200, item));
      });
    }
  }
  // Matches the path without its query string, so a request for "/v1/configs?project=" is found
  // under "/v1/configs". The copies keep the order of the mock's request list.
  std::vector<RecordedRequest> Calls(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : mock.Requests()) {
      if (request.method == method && request.path == path) {
        found.push_back(request);
      }
    }
    return found;
  }
};

TEST(StoreCreate, EachKindGoesToItsOwnResource) {
  StorePlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  std::filesystem::create_directory(nubo.Home() / "conf");
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the client runs.
  std::ofstream(nubo.Home() / "conf" / "app.ini") << "[server]\nport = 8080\n";

  // The source "-" takes the content from standard input. The explicit length of 10 keeps the null
  // byte and the "x" after it; without it the string would stop after the 8 bytes of "hunter2\n".
  ProcessResult secret = nubo({"secrets", "create", "db-pass", "-"}, std::string("hunter2\n\0x", 10));
  EXPECT_EQ(secret.exitCode, 0) << secret.err;
  EXPECT_EQ(secret.err, "");
  // A column is as wide as its longest entry plus two spaces: "db-pass" has 7 characters, so NAME
  // is padded to 9, and the 19-character time makes its column 21 wide.
  EXPECT_EQ(secret.out, std::string(kDefaultProjectLine) +
                            header({"PROJECT  ", "NAME     ", "CREATED AT           ", "USED BY     "}) +
                            "shop     db-pass  2024-03-20 07:52:44  api,worker  \n");
  auto secrets = platform.Calls("POST", "/v1/secrets");
  // ASSERT rather than EXPECT, because the next statement indexes the first element and must not
  // run on an empty vector.
  ASSERT_EQ(secrets.size(), 1u);
  // The whole object is compared, so an extra or missing field fails too. The outer parentheses
  // keep the commas inside the braces from being read as macro argument separators.
  EXPECT_EQ(secrets[0].JsonBody(),
            (Json{{"name", "db-pass"}, {"content", std::string("hunter2\n\0x", 10)}, {"project", "shop"}}));

  // A relative source is read from the working directory; the project flag skips the lookup.
  ProcessResult config = nubo({"configs", "create", "-p", "web", "app", "conf/app.ini"});
  EXPECT_EQ(config.exitCode, 0) << config.err;
  EXPECT_EQ(config.out, header({"PROJECT  ", "NAME  ", "CREATED AT           ", "USED BY     "}) +
                            "web      app   2024-03-20 07:52:44  api,worker  \n");
  auto configs = platform.Calls("POST", "/v1/configs");
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].JsonBody(),
            (Json{{"name", "app"}, {"content", "[server]\nport = 8080\n"}, {"project", "web"}}));
  // The single hit comes from the secrets run above; the configs run with -p must not add a
  // second.
  EXPECT_EQ(platform.mock.Hits("GET", "/v1/projects/default/"), 1u);
}

TEST(StoreCreate, FailuresReachTheEntryPoint) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Left empty for the missing source, whose message contains the temporary home folder and can
    // be built only once that run's NuboRun exists.
    std::string err; // after "\nCannot perform command: "
    int status;      // 2 for a wrong command line
    bool defaultProjectFails = false;
  };
  const Case cases[] = {
      {"no argument", {"configs", "create"}, "requires at least 2 arguments, only received 0", 2},
      {"name alone", {"secrets", "create", "only-name"}, "requires at least 2 arguments, only received 1", 2},
      {"missing source", {"configs", "create", "-p", "web", "app", "missing.ini"}, "", 1},
      {"no default project", {"configs", "create", "app", "-"}, "cannot retrieve default project", 1, true},
      {"platform refusal", {"secrets", "create", "-p", "web", "Bad Name", "-"}, "invalid secret name", 1},
  };
  // A new platform and client per case keep handlers, hit counts and recorded requests from
  // carrying over to the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorePlatform platform;
    // Takes the place of the echoing handler set by the constructor. It is registered for all
    // cases, but the refusal case is the one whose expected message comes from it.
    platform.mock.On("POST", "/v1/secrets", [](const RecordedRequest&) {
      return MockResponse::Json(400, MockPlatform::Envelope(400, nullptr, "invalid secret name"));
    });
    if (c.defaultProjectFails) {
      // The platform's own text, "db down", must not reach the user: the exact comparison below
      // expects just "cannot retrieve default project".
      platform.mock.On("GET", "/v1/projects/default/", [](const RecordedRequest&) {
        return MockResponse::Json(500, MockPlatform::Envelope(500, nullptr, "db down"));
      });
    }
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
    // The argument is the relative "missing.ini", yet the message names the full path under the
    // home folder.
    std::string err = c.err.empty()
                          ? "open " + (nubo.Home() / "missing.ini").string() + ": no such file or directory"
                          : c.err;
    ProcessResult r = nubo(c.args, "content");
    EXPECT_EQ(r.exitCode, c.status);
    EXPECT_EQ(r.err, "\nCannot perform command: " + err + "\n");
    EXPECT_EQ(r.out, "");
    // Counts the command words as well: "secrets create only-name" is 3, while "configs create app
    // -" is 4 and does look up the default project.
    if (c.args.size() < 4) {
      // The argument count is checked before the default project is looked up.
      EXPECT_EQ(platform.mock.Hits("GET", "/v1/projects/default/"), 0u);
    }
    // No configs case may get as far as creating anything, including the one where the project
    // could not be determined.
    EXPECT_TRUE(platform.Calls("POST", "/v1/configs").empty());
  }
}

TEST(StoreList, SendsTheProjectFlagAsIsWithoutLookup) {
  StorePlatform platform;
  for (const char* kind : {"/v1/configs", "/v1/secrets"}) {
    // The kind is captured by value because the handler runs long after this loop variable has
    // moved on.
    platform.mock.On("GET", kind, [kind](const RecordedRequest& request) {
      // A missing parameter and an empty one both get the empty list here; the check on the raw
      // target below tells them apart.
      if (request.Query("project").value_or("?") != "web") {
        return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array()));
      }
      Json items = Json::array({Json{{"name", std::string(kind).substr(4)},
                                     {"project", "web"},
                                     {"created_at", "2023-01-02T03:04:05Z"},
                                     {"used_by", Json::array()}},
                                Json{{"name", "b"}, {"project", "web"}, {"used_by", Json::array({"api"})}}});
      return MockResponse::Json(200, MockPlatform::Envelope(200, items));
    });
  }
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");

  ProcessResult empty = nubo({"configs", "ls"});
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  // With no rows, the column titles alone set the widths, and the header is still printed.
  EXPECT_EQ(empty.out, header({"PROJECT  ", "NAME  ", "CREATED AT  ", "USED BY  "}));
  auto listed = platform.Calls("GET", "/v1/configs");
  ASSERT_EQ(listed.size(), 1u);
  // Without the flag the project is sent as an empty parameter, neither omitted nor replaced by
  // the default project's name.
  EXPECT_EQ(listed[0].target, "/v1/configs?project=");

  ProcessResult secrets = nubo({"secrets", "list", "--project", "web"});
  EXPECT_EQ(secrets.exitCode, 0) << secrets.err;
  EXPECT_EQ(secrets.out, header({"PROJECT  ", "NAME     ", "CREATED AT           ", "USED BY  "}) +
                             "web      secrets  2023-01-02 03:04:05  <none>   \n"
                             "web      b                             api      \n");
  EXPECT_EQ(platform.mock.Hits("GET", "/v1/projects/default/"), 0u);
}

TEST(StoreRemove, TableOfWhatWasRemovedFailingWhenPartial) {
  // partialLine is expected on standard output and err on standard error, so a partial removal is
  // reported on both.
  const struct {
    const char* kind;
    int status;
    const char* partialLine;
    int exitCode;
    const char* err;
  } cases[] = {
      {"configs", 200, "", 0, ""},
      {"configs", 207, "Partial error: 1 of 2 could not be deleted\n\n", 1,
       "\nCannot perform command: 1 of 2 could not be deleted\n"},
      {"secrets", 207, "Partial error: 1 of 2 could not be deleted\n\n", 1,
       "\nCannot perform command: 1 of 2 could not be deleted\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.status));
    const std::string path = std::string("/v1/") + c.kind;
    StorePlatform platform;
    // Capturing by reference works because the cases array outlives the platform, which is rebuilt
    // in each iteration.
    platform.mock.On("DELETE", path, [&c](const RecordedRequest&) {
      Json items = Json::array({Json{{"name", "a"}, {"project", "shop"}, {"comment", "deleted"}},
                                Json{{"name", "b"}, {"project", "shop"}, {"comment", "in use by api"}}});
      // The message is sent with status 200 as well, where the client must print none of it: the
      // 207 status, not the presence of a message, marks a partial removal.
      return MockResponse::Json(c.status,
                                MockPlatform::Envelope(c.status, items, "1 of 2 could not be deleted"));
    });
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");

    ProcessResult r = nubo({c.kind, "remove", "a", "b"});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    // The table is expected even when the command fails, so the user can see which items went and
    // which stayed.
    EXPECT_EQ(r.out, std::string(kDefaultProjectLine) + c.partialLine +
                         header({"PROJECT  ", "NAME  ", "STATUS         "}) +
                         "shop     a     deleted        \n" + "shop     b     in use by api  \n");
    auto removed = platform.Calls("DELETE", path);
    // Both names travel in a single DELETE with a JSON body, not in one request per name.
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].JsonBody(), (Json{{"name", Json::array({"a", "b"})}, {"project", "shop"}}));
  }
}

TEST(StoreRemove, FailuresReachTheEntryPoint) {
  StorePlatform platform;
  platform.mock.On("DELETE", "/v1/secrets", [](const RecordedRequest&) {
    return MockResponse::Json(404, MockPlatform::Envelope(404, nullptr, "project not found"));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");

  ProcessResult none = nubo({"secrets", "rm"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.err, "\nCannot perform command: requires at least 1 argument\n");
  // The missing argument must be noticed before the default project is looked up.
  EXPECT_EQ(platform.mock.Hits("GET", "/v1/projects/default/"), 0u);

  ProcessResult refused = nubo({"secrets", "rm", "-p", "ghost", "a"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "\nCannot perform command: project not found\n");
  // A refused request prints no table, unlike the partial 207 answer, which lists its items and
  // then fails.
  EXPECT_EQ(refused.out, "");
}

} // namespace
} // namespace nubo::testing
