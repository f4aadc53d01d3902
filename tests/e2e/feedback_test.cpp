// feedback bug and feedback general, run as the real executable against the mock platform.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/build_settings.h"
#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/pty_runner.h"
#include "support/spinner_output.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

constexpr const char* kIntro = "Please provide the following information.\n";
constexpr const char* kWhatHappened = "\nTell us, what happened? (required) Press Ctrl + D when done.\n";
constexpr const char* kExpected = "\nWhat did you expect to happen? (required) Press Ctrl + D when done.\n";
constexpr const char* kComments = "\nEnter your comments or requests, you can be as detailed as needed "
                                  "(required): Press Ctrl + D when done.\n";
constexpr const char* kEndOfText = "\x1d";

std::string clientDescription() {
  return std::string(config::kOs) + "/" + std::string(config::kArch) +
         " Version:" + std::string(config::kVersion) + " Build time:" + std::string(config::kBuildTime) +
         " Hash:" + std::string(config::kCommitHash);
}

struct FeedbackPlatform {
  MockPlatform mock;
  NuboRun nubo;
  FeedbackPlatform() {
    mock.AcceptAnyToken();
    for (const char* path : {"/v1/feedback/bug", "/v1/feedback/general"}) {
      mock.On("POST", path, [](const RecordedRequest&) {
        return MockResponse::Json(201, MockPlatform::Envelope(201, nullptr));
      });
    }
    nubo.WriteConfig(mock.ApiRoot(), "tok", "acc-1");
  }
};

TEST(FeedbackBug, SendsBothMultiLineAnswers) {
  FeedbackPlatform platform;
  ProcessResult r =
      platform.nubo({"feedback", "bug"}, "  It crashed\n\nwhen I ran apply  \n" + std::string(kEndOfText) +
                                             "\nIt should deploy\nmy services\n\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Settled(r.out).rfind(std::string(kIntro) + kWhatHappened + kExpected +
                                     "\nSubmitting bug report    successful\n",
                                 0),
            0u)
      << r.out;
  EXPECT_EQ(After(r.out, "Submitting bug report    successful\n"),
            "\nThank you for submitting your bug report! We will take a look at it and follow-up as soon as "
            "possible.\n");

  const Json body = platform.mock.Requests().back().JsonBody();
  EXPECT_EQ(body["client_version"], clientDescription());
  // The inner line breaks stay; the end byte, which the prompt keeps, may follow the first answer.
  EXPECT_EQ(body["actual_behavior"].get<std::string>().rfind("It crashed\n\nwhen I ran apply", 0), 0u)
      << body;
  EXPECT_EQ(body["expected_behavior"], "It should deploy\nmy services");
}

TEST(FeedbackBug, RefusalIsShownWithoutALineBreak) {
  FeedbackPlatform platform;
  platform.mock.On("POST", "/v1/feedback/bug", [](const RecordedRequest&) {
    return MockResponse::Json(400, MockPlatform::Envelope(400, nullptr, "bad report"));
  });
  ProcessResult r = platform.nubo({"feedback", "bug"}, "broken" + std::string(kEndOfText) + "working");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cannot save your bug report: server responded with 400 Bad Request");
  EXPECT_EQ(After(r.out, "Submitting bug report    failed\n"), "");
}

TEST(FeedbackGeneral, SharesTheBugReportSpinner) {
  FeedbackPlatform platform;
  ProcessResult r = platform.nubo({"feedback", "general"}, "Dark mode, please.\nAnd more regions.\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(std::string(kIntro) + kComments + "\n\r", 0), 0u) << r.out;
  EXPECT_EQ(After(r.out, "Submitting bug report    successful\n"),
            "\nThank you for submitting your feedback! We will take a look at it and follow-up as soon as "
            "possible.\n");
  const Json body = platform.mock.Requests().back().JsonBody();
  EXPECT_EQ(body, (Json{{"client_version", clientDescription()},
                        {"feedback", "Dark mode, please.\nAnd more regions."}}));

  platform.mock.On("POST", "/v1/feedback/general", [](const RecordedRequest&) {
    return MockResponse::Json(503, MockPlatform::Envelope(503, nullptr, "later"));
  });
  ProcessResult failed = platform.nubo({"feedback", "general"}, "hello");
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.err, "Cannot save your feedback: server responded with 503 Service Unavailable");
  EXPECT_EQ(After(failed.out, "Submitting bug report    failed\n"), "");
}

TEST(Feedback, ClosedInputAsksAgainOnlyAfterABlankAnswerAndSendsNothing) {
  struct Case {
    std::string kind;
    std::string input;
    std::string wantOut;
    std::string answeredBy; // named by the message
  };
  const std::vector<Case> cases = {
      {"general", "  \n\n", std::string(kIntro) + kComments + kComments, "--message"},
      {"general", "", std::string(kIntro) + kComments, "--message"},
      {"bug", "", std::string(kIntro) + kWhatHappened, "--message"},
      {"bug", "crashed" + std::string(kEndOfText), std::string(kIntro) + kWhatHappened + kExpected,
       "--expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " \"" + c.input + "\"");
    FeedbackPlatform platform;
    ProcessResult r = platform.nubo({"feedback", c.kind}, c.input);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.err,
              "\nCannot perform command: no input: standard input is closed: use " + c.answeredBy + "\n");
    EXPECT_EQ(platform.mock.Hits("POST", "/v1/feedback/" + c.kind), 0u);
  }
}

// On a terminal Ctrl+D ends one answer: the next question, or the same one after a blank answer, is
// still read.
TEST(Feedback, OnATerminalCtrlDEndsOneAnswer) {
  struct Case {
    std::string kind;
    std::vector<PtyStep> steps;
    Json wantBody;
  };
  const std::vector<Case> cases = {
      {"bug",
       {{"what happened?", "It crashed\r\x04"}, {"expect to happen?", "It deploys\r\x04"}},
       Json{{"client_version", clientDescription()},
            {"actual_behavior", "It crashed"},
            {"expected_behavior", "It deploys"}}},
      {"general",
       {{"as detailed as needed", "\r\x04"}, {"as detailed as needed", "Dark mode\r\x04"}},
       Json{{"client_version", clientDescription()}, {"feedback", "Dark mode"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    FeedbackPlatform platform;
    PtyOptions options;
    options.executable = NUBO_BINARY;
    options.args = {"feedback", c.kind};
    options.environment = DefaultEnvironment(platform.nubo.Home());
    options.workingDirectory = platform.nubo.Home();
    options.steps = c.steps;
    options.timeout = std::chrono::seconds(30);
    PtyResult r = RunInPty(options);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.stepsCompleted, c.steps.size()) << r.transcript;
    EXPECT_EQ(r.exitCode, 0) << r.transcript;
    EXPECT_EQ(platform.mock.Hits("POST", "/v1/feedback/" + c.kind), 1u) << r.transcript;
    EXPECT_EQ(platform.mock.Requests().back().JsonBody(), c.wantBody); // the guard's request comes first
  }
}

} // namespace
} // namespace nubo::testing
