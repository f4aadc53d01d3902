// projects create and list, run as the real executable against the mock platform.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/pty_runner.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

// Runs `projects create` and `projects list` as child processes and compares their output, mostly
// character for character, with fixed texts. ProjectPlatform answers a create request by echoing
// its body, and Created() gives back the bodies that arrived, so a test can check both what the
// user saw and what was sent. A NuboRun supplies the home folder, and WriteConfig must come before
// the run because it tells the client where the mock listens. Tests replace or add routes on the
// mock for refusals and lists.
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kPlain = "\x1b[0m";
// Prompts end in a blank and no newline, and piped answers are not echoed, so questions asked in a
// row stand directly next to each other in the captured output.
constexpr const char* kDescriptionPrompt = "Description (optional): ";
constexpr const char* kDefaultPrompt = "Will this project be the default for your applications? [y/N]: ";
constexpr const char* kNotDefaultText = "\nAs this is not your default project, any command needs to specify "
                                        "this project name as an argument.\nFor "
                                        "more information, see the corresponding command's help section.\n";
constexpr const char* kDefaultText =
    "\nAs this is your default project, commands do not need to specify it as an argument.\nFor more "
    "information, see the corresponding command's help section.\n";

struct ProjectPlatform {
  MockPlatform mock;
  ProjectPlatform() {
    mock.AcceptAnyToken();
    // PlatformRefusalIsReportedOnce registers this same route again and counts on the later
    // handler being the one that answers.
    mock.On("POST", "/v1/projects", [](const RecordedRequest& request) {
      return MockResponse::Json(201, MockPlatform::Envelope(201, request.JsonBody()));
    });
  }
  std::vector<Json> Created() const {
    std::vector<Json> bodies;
    // Filters on method and path, so lookups and other calls that a command makes do not disturb
    // the comparison.
    for (const RecordedRequest& request : mock.Requests()) {
      if (request.method == "POST" && request.path == "/v1/projects") {
        bodies.push_back(request.JsonBody());
      }
    }
    return bodies;
  }
};

TEST(ProjectsCreate, YOrYesInAnyCaseMakesTheDefault) {
  struct Case {
    const char* answer;
    bool isDefault;
  };
  // Blanks around the answer are ignored and so is case, but the word must match in full: "yess"
  // means no, as does an empty line. Such answers are not asked again.
  const Case cases[] = {{"y", true},   {"  y  ", true}, {"Y", true}, {"yes", true},
                        {"YeS", true}, {"n", false},    {"", false}, {"yess", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer \"") + c.answer + "\"");
    ProjectPlatform platform;
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
    // The surplus argument `extra` is tolerated: the run still succeeds and creates `web-app`.
    ProcessResult r =
        nubo({"projects", "create", "web-app", "extra"}, std::string("Shop front\n") + c.answer + "\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // With the account stored, the account is never asked for.
    EXPECT_EQ(r.out.rfind(std::string(kDescriptionPrompt) + kDefaultPrompt + "\n", 0), 0u) << r.out;
    EXPECT_EQ(After(r.out, "Creating project    successful\n"),
              std::string("\nProject 'web-app' has been created.") +
                  (c.isDefault ? kDefaultText : kNotDefaultText));
    // Comparing the whole vector proves that exactly one create request was sent and that its body
    // has no further fields.
    EXPECT_EQ(platform.Created(), std::vector<Json>({Json{{"name", "web-app"},
                                                          {"account_id", "acc-1"},
                                                          {"description", "Shop front"},
                                                          {"is_default", c.isDefault}}}));
  }
}

TEST(ProjectsCreate, AsksForNameAndAccountWhenMissing) {
  ProjectPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok");
  // The lines answer in turn: `default` is refused and the name is asked again, `web` is the name,
  // `acc-9` the account, and the two empty lines give an empty description and not the default.
  ProcessResult r = nubo({"projects", "create"}, "default\nweb\nacc-9\n\n\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "Cannot use 'default' as project name, please provide a different name.\n\n");
  const std::string namePrompt =
      "Enter a name using only lowercase alphanumeric characters, '-' or '_' (required, "
      "examples: 'my-project', 'app_123'): ";
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the output begins with this text. The name prompt appears twice because of the refused first
  // answer.
  EXPECT_EQ(r.out.rfind(
                namePrompt + namePrompt + "Account Id (required): " + kDescriptionPrompt + kDefaultPrompt, 0),
            0u)
      << r.out;
  EXPECT_EQ(platform.Created(),
            std::vector<Json>({Json{
                {"name", "web"}, {"account_id", "acc-9"}, {"description", ""}, {"is_default", false}}}));
}

TEST(ProjectsCreate, ClosedInputIsReported) {
  ProjectPlatform platform;
  NuboRun nubo;
  // No account is stored; otherwise the second case would not reach the account question.
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok");
  // The message names what answers instead: the name's argument, then the account's flag.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"projects", "create"}, "the PROJECT argument"},
      {{"projects", "create", "web"}, "--account"},
  };
  for (const auto& [args, answeredBy] : cases) {
    SCOPED_TRACE(args.size());
    ProcessResult r = nubo(args, "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "\nCannot perform command: no input: standard input is closed: use " + answeredBy + "\n");
  }
  // Both cases share one platform, so this single check covers both runs.
  EXPECT_TRUE(platform.Created().empty());
}

// On a terminal Ctrl+D answers the optional description only; the default question is still asked.
TEST(ProjectsCreate, OnATerminalCtrlDAnswersOneQuestion) {
  ProjectPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  // NuboRun feeds input as plain text, so the terminal run is set up by hand with the same
  // executable, environment and folder. Values given to nubo.SetEnv would not reach it.
  PtyOptions options;
  options.executable = NUBO_BINARY;
  options.args = {"projects", "create", "web"};
  options.environment = DefaultEnvironment(nubo.Home());
  options.workingDirectory = nubo.Home();
  // Each step pairs a prompt with the keys that answer it: \x04 is Ctrl+D and \r is the Enter key.
  // The second step can complete only if the first Ctrl+D did not end the input for good.
  options.steps = {{kDescriptionPrompt, "\x04"}, {kDefaultPrompt, "y\r"}};
  options.timeout = std::chrono::seconds(30);
  PtyResult r = RunInPty(options);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.stepsCompleted, 2u) << r.transcript;
  EXPECT_EQ(r.exitCode, 0) << r.transcript;
  EXPECT_EQ(platform.Created(),
            std::vector<Json>(
                {Json{{"name", "web"}, {"account_id", "acc-1"}, {"description", ""}, {"is_default", true}}}));
}

TEST(ProjectsCreate, RefusedNamesFailBeforeAnyPrompt) {
  const std::string invalid =
      "Please provide a valid name: the name must contain only lowercase alphanumeric "
      "characters, '-' or '_'\n";
  struct Case {
    const char* name;
    std::string err;
  };
  // Position matters as well as the character set: '-' and '_' are allowed inside a name, yet
  // `web-`, `web_` and `-web` are refused with the same message.
  const Case cases[] = {
      {"default", "Cannot use 'default' as project name, please provide a different name.\n\n"},
      {"Web", invalid},
      {"web-", invalid},
      {"web_", invalid},
      {"-web", invalid},
  };
  ProjectPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The `--` ends the options, so that `-web` is taken as a name and not as flags. Valid answers
    // are supplied, so a name wrongly accepted would lead to a created project.
    ProcessResult r = nubo({"projects", "create", "--", c.name}, "desc\ny\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    // Empty output shows that neither a prompt nor the progress line was reached.
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(platform.Created().empty());
}

TEST(ProjectsCreate, PlatformRefusalIsReportedOnce) {
  ProjectPlatform platform;
  platform.mock.On("POST", "/v1/projects", [](const RecordedRequest&) {
    return MockResponse::Json(409, MockPlatform::Envelope(409, nullptr, "project already exists"));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  // Two empty lines answer the description and the default question, which come before the
  // request.
  ProcessResult r = nubo({"projects", "create", "web"}, "\n\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\nCannot create project: project already exists\n");
  EXPECT_EQ(After(r.out, "Creating project    failed\n"), "");
}

TEST(ProjectsList, RowsInThePlatformsOrderOrTheHint) {
  ProjectPlatform platform;
  // `zeta` comes before `alpha`, so sorting by name would show. `alpha` has no description, which
  // must give a blank cell.
  Json projects = Json::array({
      Json{{"name", "zeta"},
           {"created_at", "2024-03-20T07:52:44Z"},
           {"is_default", true},
           {"description", "main"}},
      Json{{"name", "alpha"}, {"created_at", "2023-01-02T03:04:05Z"}, {"is_default", false}},
  });
  // Captured by reference, so assigning to `projects` below changes the next reply without
  // registering the route again.
  platform.mock.On("GET", "/v1/projects", [&projects](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, projects));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");

  ProcessResult r = nubo({"projects", "ls"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto header = [](const std::string& cell) { return std::string(kBold) + cell + kPlain; };
  // Cells are padded to the widest entry plus two blanks, in the last column too. For `alpha`,
  // "no" needs 10 blanks to fill the 12 of IS DEFAULT, and the missing description takes all 13 of
  // its column.
  EXPECT_EQ(After(r.out, "Getting projects    successful\n"),
            "\n" + header("NAME   ") + header("CREATED AT           ") + header("IS DEFAULT  ") +
                header("DESCRIPTION  ") + "\n" + "zeta   2024-03-20 07:52:44  yes         main         \n" +
                "alpha  2023-01-02 03:04:05  no" + std::string(10 + 13, ' ') + "\n");

  projects = Json::array();
  r = nubo({"projects", "list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(After(r.out, "Getting projects    successful\n"),
            "\nYou have no projects. You can create one by executing \n\tnubo projects create\n");
}

TEST(ProjectsList, FailureIsReportedTwice) {
  ProjectPlatform platform;
  platform.mock.On("GET", "/v1/projects", [](const RecordedRequest&) {
    return MockResponse::Json(500, MockPlatform::Envelope(500, nullptr, "database down"));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  ProcessResult r = nubo({"projects", "list"});
  EXPECT_EQ(r.exitCode, 1);
  // Unlike a refused create, a failed list reports the cause twice: first its own message, then
  // the general one.
  EXPECT_EQ(r.err, "\nCannot list projects: database down\n\nCannot perform command: database down\n");
  EXPECT_EQ(After(r.out, "Getting projects    failed\n"), "");
}

} // namespace
} // namespace nubo::testing
