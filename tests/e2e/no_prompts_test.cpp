// Scripted runs: every prompt answered by its flag, and refused at once under NUBO_NO_INPUT, run as the
// real executable against the mock platform.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

// Starts the nubo executable as a child process, lets it talk to a mock HTTP platform, and checks
// the exit code, the output and the requests that the mock recorded. ScriptPlatform joins one mock
// to one temporary home whose config points at it; its constructor must finish before the run,
// since it registers the routes and writes the files that commands read. The table tests build a
// new ScriptPlatform for each row, so Changes() holds that run's requests alone. Exit code 2 marks
// a question refused under NUBO_NO_INPUT, and 1 a question that met the end of its input.
constexpr const char* kRefused =
    "\nCannot perform command: an answer is needed but NUBO_NO_INPUT is set: use ";

// What any prompt shows: none of it may appear once the flags have answered.
constexpr const char* kPromptTexts[] = {
    "Please provide the following information",
    "Email Address",
    "Password:",
    "Account Id",
    "Description (optional)",
    "[y/N]",
    "[yes/no]",
    "Press Ctrl + D",
    "Enter the",
};

// The status goes out twice, as the HTTP status and inside the envelope, so a route cannot give
// two different ones. Passing nullptr as data makes it a JSON null.
MockResponse envelope(int status, Json data) {
  return MockResponse::Json(status, MockPlatform::Envelope(status, std::move(data)));
}

// Only the onboarding field varies. With true the client goes on from the login to the onboarding
// questions, which UnderNoInputOnboardingIsRefusedAfterTheLogin depends on.
Json loginReply(bool onboarding) {
  return Json{{"account", "acc-1"},
              {"token", "tok-1"},
              {"user_name", "Ada"},
              {"must_complete_onboarding", onboarding},
              {"must_change_password_after_login", false},
              {"billing_plan", "pro"}};
}

// The name and project match what the `destroy -n db -p shop` row asks for. The status differs by
// route: `deployed` when deployments are listed, `destroyed` in the reply to the DELETE.
Json service(const std::string& status) {
  return Json{{"name", "db"},           {"project_name", "shop"},
              {"expected_replicas", 1}, {"ready_replicas", 1},
              {"size", "nano"},         {"public_url", "db.apps.example"},
              {"domain_name", ""},      {"status", {{"status", status}, {"comment", ""}}}};
}

// The name and project agree with the route /v1/volumes/shop/data that serves this reply; change
// them together.
Json volume() {
  return Json{{"id", "v-1"},        {"name", "data"},
              {"project", "shop"},  {"size", "10G"},
              {"usage_bytes", 0},   {"usage_percentage", "0"},
              {"used_by", nullptr}, {"created_at", "2024-03-20T07:52:44Z"}};
}

// A platform where everything a prompting command does succeeds: default project "shop" holding
// volume `data` and service `db`, a free bucket name, and bucket `old-bucket`.
struct ScriptPlatform {
  MockPlatform mock;
  NuboRun nubo;

  // `account` empty: a login whose account is not known, so that it is asked for.
  explicit ScriptPlatform(const std::string& account = "acc-1", bool onboarding = false) {
    mock.AcceptAnyToken();
    // The flag is captured by value because the handler runs long after the constructor's
    // parameters are gone.
    mock.On("POST", "/v1/login",
            [onboarding](const RecordedRequest&) { return envelope(200, loginReply(onboarding)); });
    mock.On("POST", "/v1/users/onboard", [](const RecordedRequest&) { return envelope(200, nullptr); });
    mock.On("POST", "/v1/reset-password", [](const RecordedRequest&) { return envelope(200, nullptr); });
    // Lets commands without -p find a project: the `volumes create data` row passes none, yet
    // expects `shop` in the body it sends.
    mock.On("GET", "/v1/projects/default/", [](const RecordedRequest&) {
      return envelope(200, Json{{"name", "shop"}, {"is_default", true}});
    });
    // Echoes the request, so the created project in the reply has the fields that the command line
    // produced.
    mock.On("POST", "/v1/projects", [](const RecordedRequest& r) { return envelope(201, r.JsonBody()); });
    mock.On("PUT", "/v1/projects/container-images/auth",
            [](const RecordedRequest&) { return envelope(200, nullptr); });
    mock.On("POST", "/v1/feedback/bug", [](const RecordedRequest&) { return envelope(201, nullptr); });
    mock.On("POST", "/v1/feedback/general", [](const RecordedRequest&) { return envelope(201, nullptr); });
    mock.On("GET", "/v1/volumes/shop/data", [](const RecordedRequest&) { return envelope(200, volume()); });
    mock.On("POST", "/v1/volumes", [](const RecordedRequest&) { return envelope(201, nullptr); });
    mock.On("DELETE", "/v1/volumes", [](const RecordedRequest&) { return envelope(200, nullptr); });
    mock.OnPrefix("GET", "/v1/buckets/name/", [](const RecordedRequest&) { return envelope(200, nullptr); });
    mock.On("DELETE", "/v1/buckets/name/old-bucket",
            [](const RecordedRequest&) { return envelope(200, nullptr); });
    // Listing answers with an array of services, while the DELETE below answers with an object
    // keyed by service name. The two shapes are not interchangeable.
    mock.On("GET", "/v1/projects/name/shop/deployments",
            [](const RecordedRequest&) { return envelope(200, Json::array({service("deployed")})); });
    mock.On("DELETE", "/v1/deployments", [](const RecordedRequest&) {
      return envelope(200, Json{{"db", service("destroyed")}});
    });
    // An empty account leaves the key out of the config file altogether, which is what makes the
    // rows with "" depend on --account.
    nubo.WriteConfig(mock.ApiRoot(), "tok", account);
    // The child process runs with the home folder as its working directory, so `-f compose.yaml`
    // and `-f registry.json` in the tables resolve to these two files.
    WriteFile(nubo.Home() / "compose.yaml", "services:\n  db: {image: postgres}\n");
    WriteFile(nubo.Home() / "registry.json", "{\"auths\":{}}");
  }

  // The requests that would change something: anything but a read.
  std::vector<RecordedRequest> Changes() const {
    std::vector<RecordedRequest> found;
    // The test is on the method, not on the effect, so POST /v1/login counts as a change too.
    // Order of arrival is kept.
    for (const RecordedRequest& r : mock.Requests()) {
      if (r.method != "GET") {
        found.push_back(r);
      }
    }
    return found;
  }
};

TEST(NoPrompts, FlagsAnswerEveryPrompt) {
  // A null `body` skips the check of the fields, and an unset `input` gives the process no text to
  // read.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string account; // stored with the login
    std::optional<std::string> input;
    std::string method, path; // the one change sent
    Json body;                // fields of its body that the flags decided
  };
  // Some rows also fix how an answer is cleaned. The password line "s3cret \r\n" loses its line
  // ending but keeps the blank, giving "s3cret ". The message " Nice \n tool " is trimmed at both
  // ends only, giving "Nice \n tool". An empty --description still counts as an answer.
  const std::vector<Case> cases = {
      {"login",
       {"auth", "login", "--email", "me@example.com", "--password-stdin"},
       "acc-1",
       "s3cret \r\n",
       "POST",
       "/v1/login",
       {{"email", "me@example.com"}, {"password", "s3cret "}}},
      {"reset password",
       {"auth", "reset-password", "--email", "me@example.com"},
       "acc-1",
       std::nullopt,
       "POST",
       "/v1/reset-password",
       {{"email", "me@example.com"}}},
      {"project, default",
       {"projects", "create", "web", "--account", "acc-9", "--description", "Shop front", "--default"},
       "",
       std::nullopt,
       "POST",
       "/v1/projects",
       {{"account_id", "acc-9"}, {"description", "Shop front"}, {"is_default", true}}},
      {"project, not default",
       {"projects", "create", "web", "--default=false", "--description", ""},
       "acc-1",
       std::nullopt,
       "POST",
       "/v1/projects",
       {{"account_id", "acc-1"}, {"description", ""}, {"is_default", false}}},
      {"general feedback",
       {"feedback", "general", "--message", " Nice \n tool "},
       "acc-1",
       std::nullopt,
       "POST",
       "/v1/feedback/general",
       {{"feedback", "Nice \n tool"}}},
      {"bug report",
       {"feedback", "bug", "-m", "It crashed", "--expected", "It works"},
       "acc-1",
       std::nullopt,
       "POST",
       "/v1/feedback/bug",
       {{"actual_behavior", "It crashed"}, {"expected_behavior", "It works"}}},
      {"volume destroy",
       {"volumes", "destroy", "data", "--yes"},
       "acc-1",
       std::nullopt,
       "DELETE",
       "/v1/volumes",
       {{"name", "data"}}},
      {"volume create",
       {"volumes", "create", "data", "--size", "5"},
       "acc-1",
       std::nullopt,
       "POST",
       "/v1/volumes",
       {{"name", "data"}, {"project", "shop"}}},
      {"bucket destroy",
       {"buckets", "destroy", "old-bucket", "-y"},
       "acc-1",
       std::nullopt,
       "DELETE",
       "/v1/buckets/name/old-bucket",
       nullptr},
      {"registry credentials",
       {"auth", "cir", "-f", "registry.json", "-p", "shop", "--account", "acc-9"},
       "",
       std::nullopt,
       "PUT",
       "/v1/projects/container-images/auth",
       {{"account", "acc-9"}, {"project", "shop"}}},
      {"destroy services",
       {"destroy", "-n", "db", "-p", "shop", "--account", "acc-9"},
       "",
       std::nullopt,
       "DELETE",
       "/v1/deployments",
       {{"account", "acc-9"}}},
  };
  // Asked nothing, so neither a closed input nor NUBO_NO_INPUT stops them.
  for (const bool noInput : {false, true}) {
    // The 11 rows run once per setting, 22 runs in all, and must behave the same in both.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (noInput ? " under NUBO_NO_INPUT" : ""));
      ScriptPlatform platform(c.account);
      if (noInput) {
        platform.nubo.SetEnv("NUBO_NO_INPUT", "1");
      }
      ProcessResult r = platform.nubo(c.args, c.input);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      // Both streams are searched because prompts do not share one: "Password: " is written to
      // standard error, the project questions to standard output.
      for (const char* prompt : kPromptTexts) {
        EXPECT_FALSE(Contains(r.out + r.err, prompt)) << prompt << "\n" << r.out << r.err;
      }
      std::vector<RecordedRequest> changes = platform.Changes();
      // Fatal, because the next lines read changes[0]. It leaves the whole test, so the rows after
      // a failing one are not run.
      ASSERT_EQ(changes.size(), 1u);
      EXPECT_EQ(changes[0].method + " " + changes[0].path, c.method + " " + c.path);
      if (!c.body.is_null()) {
        Json body = changes[0].JsonBody();
        // Compares just the fields that the row lists; others in the body are ignored. A missing
        // key reads as null and shows up as a mismatch instead of throwing.
        for (const auto& field : c.body.items()) {
          EXPECT_EQ(body.value(field.key(), Json()), field.value()) << field.key();
        }
      }
    }
  }
}

TEST(NoPrompts, UnderNoInputAPromptFailsAtOnceNamingItsFlag) {
  struct Case {
    std::vector<std::string> args;
    std::string account;
    std::string answeredBy;
  };
  // The message names the first answer still missing: `auth login` alone is told --email, and with
  // --email given it is told --password-stdin. Where no flag can answer, as for update-password,
  // it points to a terminal instead.
  const std::vector<Case> cases = {
      {{"auth", "login"}, "acc-1", "--email"},
      {{"auth", "login", "--email", "me@example.com"}, "acc-1", "--password-stdin"},
      {{"auth", "reset-password"}, "acc-1", "--email"},
      {{"auth", "update-password"}, "acc-1", "'nubo auth update-password' at a terminal"},
      {{"projects", "create"}, "acc-1", "the PROJECT argument"},
      {{"projects", "create", "web", "--description", "x", "--default"}, "", "--account"},
      {{"feedback", "general"}, "acc-1", "--message"},
      {{"feedback", "bug", "-m", "It crashed"}, "acc-1", "--expected"},
      {{"volumes", "destroy"}, "acc-1", "the VOLUME argument"},
      {{"volumes", "destroy", "data"}, "acc-1", "--yes"},
      {{"volumes", "create", "data"}, "acc-1", "--size"},
      {{"volumes", "resize", "data"}, "acc-1", "--size"},
      {{"buckets", "create"}, "acc-1", "the BUCKET argument"},
      {{"buckets", "destroy", "old-bucket"}, "acc-1", "--yes"},
      {{"auth", "cir", "-f", "registry.json", "-p", "shop"}, "", "--account"},
      {{"apply", "-f", "compose.yaml", "-p", "shop"}, "", "--account"},
      {{"destroy", "-n", "db", "-p", "shop"}, "", "--account"},
  };
  // Rows are offered "yes\n" as input to show that it goes unused. The feedback rows get empty
  // input, since `feedback general` accepts a piped text even under NUBO_NO_INPUT.
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) {
      line += arg + " ";
    }
    SCOPED_TRACE(line);
    ScriptPlatform platform(c.account);
    platform.nubo.SetEnv("NUBO_NO_INPUT", "1");
    // Nothing is read: input that would have answered is left alone.
    ProcessResult r = platform.nubo(c.args, c.args[0] == "feedback" ? "" : "yes\n");
    EXPECT_EQ(r.exitCode, 2);
    // The whole of standard error is compared, for example kRefused followed by "--email\n". A
    // prompt written there would already fail here, so the loop below searches standard output
    // only.
    EXPECT_EQ(r.err, kRefused + c.answeredBy + "\n");
    for (const char* prompt : kPromptTexts) {
      EXPECT_FALSE(Contains(r.out, prompt)) << prompt << "\n" << r.out;
    }
    EXPECT_TRUE(platform.Changes().empty());
  }
}

// Without NUBO_NO_INPUT a required question still meets the end of a closed input (status 1), and
// the message names what answers it.
TEST(NoPrompts, AtAClosedInputTheMessageNamesTheFlag) {
  struct Case {
    std::vector<std::string> args;
    std::string account;
    std::string answeredBy;
  };
  const std::vector<Case> cases = {
      {{"auth", "login", "--email", "me@example.com"}, "acc-1", "--password-stdin"},
      {{"feedback", "bug", "-m", "It crashed"}, "acc-1", "--expected"},
      {{"auth", "cir", "-f", "registry.json", "-p", "shop"}, "", "--account"},
      {{"apply", "-f", "compose.yaml", "-p", "shop"}, "", "--account"},
  };
  for (const Case& c : cases) {
    // Reads args[1], so a row needs at least two arguments.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ScriptPlatform platform(c.account);
    ProcessResult r = platform.nubo(c.args, "");
    EXPECT_EQ(r.exitCode, 1);
    // Only the end is compared, because a question may come first on standard error: with --email
    // given, login writes "Password: " there before it reads.
    EXPECT_TRUE(r.err.ends_with("\nCannot perform command: no input: standard input is closed: use " +
                                c.answeredBy + "\n"))
        << r.err;
    EXPECT_TRUE(platform.Changes().empty());
  }
}

// The onboarding happens once, at a terminal: after a scripted login it is refused before anything of
// it is sent, and the login's token is kept.
TEST(NoPrompts, UnderNoInputOnboardingIsRefusedAfterTheLogin) {
  ScriptPlatform platform("acc-1", true);
  platform.nubo.SetEnv("NUBO_NO_INPUT", "1");
  ProcessResult r =
      platform.nubo({"auth", "login", "--email", "me@example.com", "--password-stdin"}, "s3cret\n");
  EXPECT_EQ(r.exitCode, 2);
  // One operand has to be a std::string, as two character pointers cannot be added.
  EXPECT_EQ(r.err, kRefused + std::string("'nubo auth login' at a terminal\n"));
  // One login and no onboarding request show that the refusal falls between the two steps,
  // although the command as a whole exits with 2.
  EXPECT_EQ(platform.mock.Hits("POST", "/v1/login"), 1u);
  EXPECT_EQ(platform.mock.Hits("POST", "/v1/users/onboard"), 0u);
}

// Under NUBO_NO_INPUT a report piped in answers; no question is shown.
TEST(NoPrompts, UnderNoInputFeedbackReadsAPipedText) {
  ScriptPlatform platform;
  platform.nubo.SetEnv("NUBO_NO_INPUT", "1");
  // The leading newline and the blanks at both ends are dropped while the inner newline stays, so
  // the text sent is "Great tool\nthanks".
  ProcessResult r = platform.nubo({"feedback", "general"}, "\n  Great tool\nthanks \n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(Contains(r.out, "Press Ctrl + D")) << r.out;
  auto sent = platform.mock.Requests("/v1/feedback/general");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].JsonBody()["feedback"], "Great tool\nthanks");
}

TEST(NoPrompts, FlagsThatCannotAnswerAreRefusedBeforeAnyChange) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
    int exitCode;
    std::string err;
  };
  // Flags that do not fit together or hold a blank text exit with 2. A missing password line or a
  // malformed address exits with 1. Empty input and a lone newline both count as no password.
  const std::vector<Case> cases = {
      {{"auth", "login", "--password-stdin"}, "s3cret\n", 2, "--password-stdin needs --email.\n"},
      {{"auth", "login", "--email", "me@example.com", "--password-stdin"},
       "",
       1,
       "No password on standard input (--password-stdin).\n"},
      {{"auth", "login", "--email", "me@example.com", "--password-stdin"},
       "\n",
       1,
       "No password on standard input (--password-stdin).\n"},
      {{"auth", "login", "--email", "not-an-address", "--password-stdin"},
       "s3cret\n",
       1,
       "Please provide a valid email address.\n"},
      {{"feedback", "general", "--message", "  "},
       std::nullopt,
       2,
       "\nCannot perform command: --message needs a text\n"},
      {{"feedback", "bug", "-m", "It crashed", "--expected", ""},
       std::nullopt,
       2,
       "\nCannot perform command: --expected needs a text\n"},
  };
  for (const Case& c : cases) {
    // The input belongs in the trace because the two rows without a password have the same
    // arguments. An unset input shows as "(closed)", distinct from an empty one.
    SCOPED_TRACE(c.args.back() + " " + c.input.value_or("(closed)"));
    ScriptPlatform platform;
    ProcessResult r = platform.nubo(c.args, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(platform.Changes().empty());
  }
}

// With --email alone only the password is asked; the line read from a pipe is the password.
TEST(NoPrompts, EmailFlagLeavesOnlyThePasswordToAsk) {
  ScriptPlatform platform;
  ProcessResult r = platform.nubo({"auth", "login", "--email", "me@example.com"}, "s3cret\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // An exact match: the prompt goes to standard error with no newline after it, and nothing else
  // is written there.
  EXPECT_EQ(r.err, "Password: ");
  EXPECT_FALSE(Contains(r.out, "Email Address")) << r.out;
  auto logins = platform.mock.Requests("/v1/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].JsonBody()["password"], "s3cret");
}

} // namespace
} // namespace nubo::testing
