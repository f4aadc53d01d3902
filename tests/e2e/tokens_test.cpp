// auth tokens and auth cir, run as the real executable against the mock platform.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kBold = "\x1b[1m";
constexpr const char* kPlain = "\x1b[0m";
constexpr const char* kHint =
    "You can now use it by setting the environment variable NUBO_AUTH=\"YOUR_TOKEN_HERE\" before running "
    "`nubo apply`.\n";
constexpr const char* kShownToken = "Your deployment token:\nID: t-1\nTOKEN: s3cr3t-token\n\n";

fs::perms permsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

struct TokenPlatform {
  MockPlatform mock;
  TokenPlatform() {
    mock.AcceptAnyToken();
    mock.On("POST", "/v1/tokens/deploy", [](const RecordedRequest&) {
      return MockResponse::Json(201,
                                MockPlatform::Envelope(201, Json{{"id", "t-1"}, {"token", "s3cr3t-token"}}));
    });
  }
};

TEST(TokensCreate, ShowsTheTokenWithoutAnOutputFile) {
  TokenPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  ProcessResult r = nubo({"auth", "tokens", "create"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(After(r.out, "Creating your deployments token    successful\n"),
            std::string(kShownToken) + kHint);
}

TEST(TokensCreate, OutputFileEndsOwnerOnlyWhateverWasThere) {
  struct Case {
    const char* name;
    const char* existing; // nullptr: no file before the run
    fs::perms existingPerms;
  };
  const Case cases[] = {
      {"new file", nullptr, fs::perms::none},
      {"longer file readable by all", "an older and much longer token text", fs::perms(0644)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenPlatform platform;
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
    const fs::path file = nubo.Home() / "token.txt";
    if (c.existing != nullptr) {
      std::ofstream(file) << c.existing;
      fs::permissions(file, c.existingPerms);
    }

    ProcessResult r = nubo({"auth", "tokens", "create", "-o", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(After(r.out, "Creating your deployments token    successful\n"),
              std::string("Your deployments token has been saved into the specified file.\n") + kHint);
    EXPECT_EQ(ReadFile(file), "s3cr3t-token");
    EXPECT_EQ(permsOf(file), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(TokensCreate, UnwritableOutputShowsTheTokenAndFails) {
  TokenPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");

  const fs::path missing = nubo.Home() / "no-such-folder" / "token.txt";
  ProcessResult r = nubo({"auth", "tokens", "create", "--output-file", missing.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Cannot save token to output file: open " + missing.string() + ": no such file or directory\n");
  EXPECT_EQ(After(r.out, "Creating your deployments token    successful\n"),
            std::string(kShownToken) + kHint);
  EXPECT_FALSE(fs::exists(missing));

  // A folder is no place for a token either, and nothing may be left behind in it.
  const fs::path folder = nubo.Home() / "folder";
  fs::create_directory(folder);
  r = nubo({"auth", "tokens", "create", "-o", folder.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cannot save token to output file: open " + folder.string() + ": is a directory\n");
  EXPECT_EQ(After(r.out, "Creating your deployments token    successful\n"),
            std::string(kShownToken) + kHint);
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(TokensCreate, PlatformFailureIsReportedTwice) {
  TokenPlatform platform;
  platform.mock.On("POST", "/v1/tokens/deploy", [](const RecordedRequest&) {
    return MockResponse::Json(403, MockPlatform::Envelope(403, nullptr, "forbidden"));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  const fs::path file = nubo.Home() / "token.txt";
  ProcessResult r = nubo({"auth", "tokens", "create", "-o", file.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(
      r.err,
      "Cannot create token: received response 403 from server\nCannot perform command: received response 403 "
      "from server\n");
  EXPECT_EQ(After(r.out, "Creating your deployments token    failed\n"), "");
  EXPECT_FALSE(fs::exists(file));
}

TEST(TokensList, TableInTheOrderReceivedOrTheHint) {
  TokenPlatform platform;
  Json tokens = Json::array({Json{{"Id", "t-2"}, {"CreatedAt", "2024-03-20T07:52:44Z"}, {"Hash", "h"}},
                             Json{{"Id", "t-10"}, {"CreatedAt", "2023-01-02T03:04:05Z"}}});
  platform.mock.On("GET", "/v1/tokens/deploy", [&tokens](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, tokens));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");

  ProcessResult r = nubo({"auth", "tokens", "ls"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(After(r.out, "Listing your deployments token(s)    successful\n"),
            std::string("\n") + kBold + "ID    " + kPlain + kBold + "CREATED AT           " + kPlain + "\n" +
                "t-2   2024-03-20 07:52:44  \n" + "t-10  2023-01-02 03:04:05  \n");

  tokens = Json::array();
  r = nubo({"auth", "tokens", "list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(After(r.out, "Listing your deployments token(s)    successful\n"),
            "\nNo deployments tokens have been found.\nTo create them, run the following command:\n\tnubo "
            "auth tokens create\n");
}

TEST(TokensList, FailureIsReportedTwice) {
  TokenPlatform platform;
  platform.mock.On("GET", "/v1/tokens/deploy", [](const RecordedRequest&) {
    return MockResponse::Json(500, MockPlatform::Envelope(500, nullptr, "down"));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  ProcessResult r = nubo({"auth", "tokens", "list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cannot list your deployments token(s): received response 500 from server\nCannot perform "
                   "command: received response 500 from server\n");
  EXPECT_TRUE(r.out.find("Listing your deployments token(s)    failed\n") != std::string::npos) << r.out;
}

TEST(TokensRevoke, ExactlyOneIdentifier) {
  TokenPlatform platform;
  platform.mock.OnPrefix("DELETE", "/v1/tokens/deploy/", [](const RecordedRequest& request) {
    if (request.path == "/v1/tokens/deploy/t-1") {
      return MockResponse::Json(200, MockPlatform::Envelope(200, nullptr));
    }
    return MockResponse::Json(404, MockPlatform::Envelope(404, nullptr, "no such token"));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");

  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "not enough arguments"},
      {{"t-1", "t-2"}, "too many arguments"},
  };
  for (const auto& [ids, error] : cases) {
    std::vector<std::string> args = {"auth", "tokens", "revoke"};
    args.insert(args.end(), ids.begin(), ids.end());
    ProcessResult r = nubo(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "Requires exactly one argument: id\n\nCannot perform command: " + error + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(platform.mock.Hits("DELETE", "/v1/tokens/deploy/t-1"), 0u);

  ProcessResult ok = nubo({"auth", "tokens", "revoke", "t-1"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(After(ok.out, "Revoking your deployments token    successful\n"), "");

  ProcessResult unknown = nubo({"auth", "tokens", "revoke", "t-9"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err, "Cannot revoke token: token not found\n\nCannot perform command: token not found\n");
  EXPECT_EQ(After(unknown.out, "Revoking your deployments token    failed\n"), "");
}

// A logged-in platform whose default project is "shop"; `reply` answers the credentials call.
struct CirPlatform {
  TokenPlatform base;
  MockPlatform& mock = base.mock;
  MockResponse reply = MockResponse::Json(200, MockPlatform::Envelope(200, nullptr, "ok"));
  CirPlatform() {
    mock.On("GET", "/v1/projects/default/", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json{{"name", "shop"}}));
    });
    mock.On("PUT", "/v1/projects/container-images/auth", [this](const RecordedRequest&) { return reply; });
  }
};

TEST(Cir, SendsTheFileUnchangedForTheDefaultProjectAfterAskingTheAccount) {
  CirPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok");
  const std::string credentials = "{\"auths\": {\"registry.example\": {\"auth\": \"dXNlcjpwYXNz\"}}}\n\t";
  std::ofstream(nubo.Home() / "config.json") << credentials;

  ProcessResult r = nubo({"auth", "container-images-repository", "-f", "config.json"}, "acc-7\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Account Id: No project name has been specified, your default project will be used "
                        "(shop).\n",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(After(r.out, "Setting up container image repository credentials    successful\n"), "");
  auto requests = platform.mock.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().JsonBody(),
            (Json{{"project", "shop"}, {"configuration", credentials}, {"account", "acc-7"}}));
}

TEST(Cir, FailuresWithTheirTexts) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    MockResponse reply;
    std::string err;
  };
  const Case cases[] = {
      {"unknown project",
       {"-p", "ghost"},
       MockResponse::Json(404, MockPlatform::Envelope(404, nullptr, "project not found")),
       "Project 'ghost' does not exist. Please verify the information\n\nCannot perform command: "
       "unsuccessful cir "
       "auth\n"},
      {"refused credentials",
       {"-p", "shop"},
       MockResponse::Json(400, MockPlatform::Envelope(400, nullptr, "invalid registry configuration")),
       "Cannot apply credentials to project configuration: invalid registry configuration\n\nCannot perform "
       "command: unsuccessful cir auth\n"},
      {"unreadable reply",
       {"-p", "shop"},
       MockResponse{502, "<html>bad gateway</html>", {}, "text/html"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CirPlatform platform;
    platform.reply = c.reply;
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
    std::ofstream(nubo.Home() / "creds.json") << "{}";
    std::vector<std::string> args = {"auth", "cir", "-f", "creds.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = nubo(args);
    EXPECT_EQ(r.exitCode, 1);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_EQ(r.err.rfind("Cannot apply credentials to project configuration: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("\n\nCannot perform command: "), std::string::npos) << r.err;
    }
    EXPECT_EQ(After(r.out, "Setting up container image repository credentials    failed\n"), "");
  }
}

TEST(Cir, StopsBeforeTheCallWhenProjectOrFileIsMissing) {
  CirPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");

  ProcessResult noFile = nubo({"auth", "cir", "-f", "/nonexistent/creds.json", "-p", "shop"});
  EXPECT_EQ(noFile.exitCode, 1);
  EXPECT_EQ(noFile.err,
            "Cannot read file contents: open /nonexistent/creds.json: no such file or directory\n\n"
            "Cannot perform command: open /nonexistent/creds.json: no such file or directory\n");

  platform.mock.On("GET", "/v1/projects/default/", [](const RecordedRequest&) {
    return MockResponse::Json(500, MockPlatform::Envelope(500, nullptr, "db down"));
  });
  std::ofstream(nubo.Home() / "creds.json") << "{}";
  ProcessResult noProject = nubo({"auth", "cir", "-f", "creds.json"});
  EXPECT_EQ(noProject.exitCode, 1);
  EXPECT_EQ(noProject.err, "\nCannot retrieve default project\n\nCannot perform command: db down\n");
  EXPECT_EQ(noProject.out, "");
  EXPECT_EQ(platform.mock.Hits("PUT", "/v1/projects/container-images/auth"), 0u);
}

} // namespace
} // namespace nubo::testing
