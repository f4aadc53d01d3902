// The authentication commands and the login guard, run as the real executable against the mock
// platform: piped input for scripted use, a pseudo-terminal where echo matters.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/build_settings.h"
#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/pty_runner.h"
#include "support/scripted_server.h"
#include "support/test_pki.h"
#include "support/text_helpers.h"
#include "support/tls_server.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

// The login guard's hint on stderr. The guard test appends the actual cause, "not authenticated"
// or "invalid token", to it.
constexpr const char* kUnauthenticated = "Cannot perform this action.\nYou need to login first, please run "
                                         "the following command:\n\tnubo auth login\n";
// Ends without a newline because the client goes on with the option that would have answered the
// prompt: tests append ": use --email\n" or ": use --password-stdin\n".
constexpr const char* kNoInput = "\nCannot perform command: no input: standard input is closed";
constexpr const char* kPasswordUpdated =
    "\nPassword updated successfully. The effects will be noticed on your next login.\n";

// The search goes on behind the inserted text, so a replacement that contains the search text is
// not replaced again. The search text must not be empty: it would be found at every position and
// the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Parses without exceptions: a file that cannot be opened or holds no valid JSON gives a discarded
// value. Callers that compare the whole document then see a mismatch instead of a parse error.
Json readConfig(const NuboRun& nubo) {
  std::ifstream in(nubo.ConfigFile());
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str(), nullptr, false);
}

// The two flags decide which dialogues follow the login, and the plan decides whether terms and
// the free-plan summary are shown. The defaults give the shortest path, a plain login on a paid
// plan. Tests look for "acc-1" and "tok-1" in the stored file and in later request headers.
Json loginReply(bool onboarding = false, bool changePassword = false, const std::string& plan = "pro") {
  return Json{{"account", "acc-1"},
              {"token", "tok-1"},
              {"organization", "org"},
              {"user_name", "Ada"},
              {"role", "owner"},
              {"must_complete_onboarding", onboarding},
              {"must_change_password_after_login", changePassword},
              {"has_payment_method", false},
              {"billing_plan", plan}};
}

// A platform that logs in with `reply` and accepts onboarding and password changes.
struct LoginPlatform {
  // Open to the tests, which read the recorded requests from it and put another handler in place
  // of a default one.
  MockPlatform mock;
  explicit LoginPlatform(const Json& reply, const std::string& onboardingMessage = "ok") {
    mock.On("POST", "/v1/login", [reply](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, reply));
    });
    // The HTTP status is 200 whatever the message is. The client judges onboarding by the message,
    // so "project quota reached" makes it fail even with this status.
    mock.On("POST", "/v1/users/onboard", [onboardingMessage](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json::object(), onboardingMessage));
    });
    mock.On("PATCH", "/v1/users/password", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json::object(), "ok"));
    });
  }
};

TEST(AuthLogin, StoresTokenAndAccountOrDropsAStaleAccount) {
  // A null wantConfigAccount means that no account may be left in the file, whether the key is
  // gone or holds null.
  struct Case {
    std::string name;
    Json reply;
    Json wantConfigAccount;
    std::string wantOutTail;
  };
  // The reply has no "account" key at all. The account already in the file belongs to an earlier
  // login, and keeping it would pair the new token with the wrong account.
  Json withoutAccount = loginReply(false, false, "free");
  withoutAccount.erase("account");
  const std::vector<Case> cases = {
      {"with account", loginReply(), "acc-1", "\nWelcome Ada!\n"},
      {"without account, free plan", withoutAccount, nullptr,
       "\nWelcome Ada!\nYou're currently under a *free plan*\n This includes:\n\n"
       "  \u2022 1 nano container\n  \u2022 1 mini container\n"
       "  \u2022 1 volume  (max size: 5 GB)\n  \u2022 1 bucket  (max size: 5 GB)\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginPlatform platform(c.reply);
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "old-token", "stale-account");

    // The spaces around the password are deliberate. They must arrive at the platform as typed, as
    // the body check below shows with " s3cret ", while the plus sign tests an unusual but valid
    // address.
    ProcessResult r = nubo({"auth", "login"}, "me+x@example.com\n s3cret \n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The password prompt goes to stderr and the e-mail prompt to stdout, so the two streams are
    // checked separately throughout these tests.
    EXPECT_EQ(r.err, "Password: ");
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(r.out.rfind("Please provide the following information.\nEmail Address: \n\n", 0), 0U) << r.out;
    EXPECT_TRUE(Contains(r.out, "Logging in    successful\n" + c.wantOutTail)) << r.out;
    EXPECT_TRUE(r.out.ends_with(c.wantOutTail)) << r.out;

    Json config = readConfig(nubo);
    EXPECT_EQ(config["server_url"], platform.mock.ApiRoot());
    EXPECT_EQ(config["auth_token"], "tok-1");
    EXPECT_EQ(config.contains("account") ? config["account"] : Json(nullptr), c.wantConfigAccount);

    auto logins = platform.mock.Requests("/v1/login");
    ASSERT_EQ(logins.size(), 1U);
    EXPECT_EQ(logins[0].JsonBody(),
              (Json{{"email", "me+x@example.com"}, {"password", " s3cret "}, {"expires_in", "7d"}}));
    // The file still holds "old-token" when the login is sent. A login must not pass it on.
    EXPECT_FALSE(logins[0].Header("Authorization").has_value());
  }
}

// Five runs fail at different points: at the platform, at the connection, at the address check and
// at each of the two prompts. Four of them share one configuration file, which must come through
// unchanged.
TEST(AuthLogin, FailuresEndWithStatusOneAndKeepTheFile) {
  MockPlatform mock;
  mock.On("POST", "/v1/login", [](const RecordedRequest&) {
    return MockResponse::Json(401, MockPlatform::Envelope(401, nullptr));
  });
  NuboRun nubo;
  nubo.WriteConfig(mock.ApiRoot(), "old-token", "acc-0");

  ProcessResult wrong = nubo({"auth", "login"}, "me@example.com\nwrong\n");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_EQ(wrong.err, "Password: Unsuccessful login: please verify your credentials\n");
  EXPECT_TRUE(Contains(wrong.out, "Logging in    failed\n")) << wrong.out;

  // No answer at all: the cause, not a guess.
  NuboRun offline;
  offline.WriteConfig("http://127.0.0.1:1/v1");
  ProcessResult refused = offline({"auth", "login"}, "me@example.com\nsecret\n");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "Password: Unsuccessful login: cannot contact server: POST http://127.0.0.1:1/v1/login: "
            "dial tcp 127.0.0.1:1: connection refused\n");

  // The bad address stops the command before the password prompt, so stderr stays empty and the
  // second input line is not used.
  ProcessResult invalidEmail = nubo({"auth", "login"}, "not-an-address\nsecret\n");
  EXPECT_EQ(invalidEmail.exitCode, 1);
  EXPECT_EQ(invalidEmail.out, "Please provide the following information.\nEmail Address: ");
  EXPECT_EQ(invalidEmail.err, "");

  // A script that runs out of input must not hang, and is told why it stopped and what answers instead.
  ProcessResult noPassword = nubo({"auth", "login"}, "me@example.com\n");
  EXPECT_EQ(noPassword.exitCode, 1);
  EXPECT_EQ(noPassword.err, std::string("Password: ") + kNoInput + ": use --password-stdin\n");
  ProcessResult noInput = nubo({"auth", "login"}, "");
  EXPECT_EQ(noInput.exitCode, 1);
  EXPECT_EQ(noInput.out, "Please provide the following information.\nEmail Address: ");
  EXPECT_EQ(noInput.err, std::string(kNoInput) + ": use --email\n");

  // Only the wrong password got as far as this mock. The offline run had another address, and the
  // other three runs stopped before sending anything.
  EXPECT_EQ(mock.Hits("POST", "/v1/login"), 1U);
  Json config = readConfig(nubo);
  EXPECT_EQ(config["auth_token"], "old-token");
  EXPECT_EQ(config["account"], "acc-0");
}

// A platform that limits password checks answers 429; the user learns when to try again, from
// Retry-After when it holds a number of seconds.
TEST(AuthLogin, TooManyAttemptsTellsWhenToTryAgain) {
  struct Case {
    std::optional<std::string> retryAfter;
    std::string wantWhen;
  };
  // Short waits are given in seconds and longer ones in minutes, rounded up so that the user does
  // not return too early: 900 seconds are 15 minutes, while 121 seconds are just over 2 and become
  // 3. An absent header, a date or a negative number gives "later".
  const std::vector<Case> cases = {
      {"42", "in 42 seconds"}, {"1", "in 1 second"},    {"900", "in 15 minutes"},
      {"121", "in 3 minutes"}, {std::nullopt, "later"}, {"Wed, 21 Oct 2037 07:28:00 GMT", "later"},
      {"-5", "later"},
  };
  // Builds a handler for one Retry-After value. The returned lambda holds its own copy, because it
  // is called after this function has returned.
  const auto tooMany = [](const std::optional<std::string>& retryAfter) {
    return [retryAfter](const RecordedRequest&) {
      MockResponse response = MockResponse::Json(429, MockPlatform::Envelope(429, nullptr, "slow down"));
      if (retryAfter) {
        response.headers.emplace_back("Retry-After", *retryAfter);
      }
      return response;
    };
  };
  MockPlatform mock;
  NuboRun nubo;
  nubo.WriteConfig(mock.ApiRoot(), "old-token", "acc-0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retryAfter.value_or("no Retry-After"));
    // The same route is registered again for each case on one mock. The expected texts depend on
    // the newest registration being the one that answers.
    mock.On("POST", "/v1/login", tooMany(c.retryAfter));
    ProcessResult login = nubo({"auth", "login"}, "me@example.com\nguess\n");
    EXPECT_EQ(login.exitCode, 1);
    EXPECT_EQ(login.err,
              "Password: Unsuccessful login: too many attempts, please try again " + c.wantWhen + "\n");
    EXPECT_TRUE(Contains(login.out, "Logging in    failed\n")) << login.out;
  }
  EXPECT_EQ(readConfig(nubo)["auth_token"], "old-token");

  // The password change checks the current password against the same limits.
  mock.AcceptAnyToken();
  // This command is guarded, so the token check has to pass before the 429 can be reached. The
  // value 3 must appear in the message as "in 3 seconds".
  mock.On("PATCH", "/v1/users/password", tooMany("3"));
  ProcessResult update = nubo({"auth", "update-password"}, "guess\nnew\nnew\n");
  EXPECT_EQ(update.exitCode, 1);
  EXPECT_EQ(update.err, "Current password: New password: Repeat password: \nCannot perform command: too many "
                        "attempts, please try again in 3 seconds\n");
}

TEST(AuthLogin, OnboardingDialogue) {
  const std::string pending =
      "\nYour onboarding process is pending. Please provide the following information.\n";
  const std::string terms =
      "\nBefore being able to use nubo cloud, please review the terms and conditions that "
      "apply at ";
  // The strings in wantOut must appear in the given order, while wantErr is the complete stderr
  // text, prompts included.
  struct Case {
    std::string name;
    std::string plan;
    std::string input; // after e-mail and password
    std::string platformMessage;
    int wantOnboardRequests;
    std::vector<std::string> wantOut;
    std::string wantErr;
  };
  // The platform's own message is built into this text, so it has to match the platformMessage of
  // the case that uses it.
  const std::string cannotComplete =
      "\nCannot complete onboarding: project quota reached.\nYou might still able "
      "to access the functionality. If problems persist please contact the nubo "
      "team.\n";
  // In "accepted" the project name "default" is turned down and asked for again, which is why
  // "my-app" follows it. "Yes" with a capital letter does not count as agreement. The paid plan
  // asks no terms question, so its input starts with the new password, and the final blank line
  // leaves the description empty.
  const std::vector<Case> cases = {
      {"accepted",
       "free",
       "yes\nnew-pw\nnew-pw\ndefault\nmy-app\n  first one \n",
       "ok",
       1,
       {pending, terms, "\nUpdate your temporary password.\n",
        "\nIn order to be able to use nubo cloud, you need to create a first project.\n",
        "Project description (optional): ",
        "Onboarding    successful\n\nYour onboarding process is complete.\nWelcome Ada!\nYou're currently"},
       "Password: New password: Repeat password: Cannot use 'default' as project name, please provide a "
       "different name.\n\n"},
      {"terms refused",
       "free",
       "Yes\n",
       "ok",
       0,
       {"\nDo you agree with the terms and conditions? [yes/no]: \nCannot process your onboarding without "
        "accepting the terms and conditions. If you want to address any questions or concerns, please send a "
        "message to "},
       "Password: "},
      {"not answered with ok, no terms on a paid plan",
       "pro",
       "new-pw\nnew-pw\nmy-app\n\n",
       "project quota reached",
       1,
       {pending, "Onboarding    failed\n", "\nWelcome Ada!\n"},
       "Password: New password: Repeat password: " + cannotComplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginPlatform platform(loginReply(true, false, c.plan), c.platformMessage);
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot());

    ProcessResult r = nubo({"auth", "login"}, "me@example.com\npw\n" + c.input);
    // Refused terms and a failed onboarding keep the login but fail the command.
    EXPECT_EQ(r.exitCode, c.name == std::string("accepted") ? 0 : 1) << r.err;
    EXPECT_EQ(r.err, c.wantErr);
    // Each search starts behind the previous match, which checks the order as well as the
    // presence. When a part is not found the position stays where it was, so the remaining parts
    // are still checked and reported.
    std::size_t at = 0;
    for (const std::string& part : c.wantOut) {
      std::size_t found = r.out.find(part, at);
      EXPECT_NE(found, std::string::npos) << "missing in order: " << part << "\n---\n" << r.out;
      at = found == std::string::npos ? at : found + part.size();
    }
    EXPECT_EQ(Contains(r.out, terms), c.plan == "free");
    // A failed onboarding still ends with the greeting. Only refused terms stop the dialogue
    // before it.
    EXPECT_EQ(Contains(r.out, "Welcome"), c.name != "terms refused");
    // The token is kept even when the dialogue stops.
    EXPECT_EQ(readConfig(nubo)["auth_token"], "tok-1");

    auto onboard = platform.mock.Requests("/v1/users/onboard");
    // Must be an ASSERT: the lines below index the first request, and the "accepted" case does so
    // without testing for an empty list.
    ASSERT_EQ(onboard.size(), static_cast<std::size_t>(c.wantOnboardRequests));
    if (!onboard.empty()) {
      // The onboarding request must carry the token from the login reply just received.
      EXPECT_EQ(onboard[0].Header("Authorization"), "bearer tok-1");
      EXPECT_EQ(onboard[0].JsonBody()["password"], "new-pw");
      EXPECT_EQ(onboard[0].JsonBody()["project_name"], "my-app");
    }
    if (c.name == "accepted") {
      // The description was typed with spaces around it and must arrive trimmed, unlike the
      // password of a login.
      EXPECT_EQ(onboard[0].JsonBody()["project_description"], "first one");
    }
  }
}

TEST(AuthLogin, ForcedPasswordChangeUsesTheNewTokenAndTheLatestPassword) {
  struct Case {
    std::string name;
    bool onboarding;
    std::string input;
    std::string wantCurrent; // the password the platform holds when the change is sent
  };
  // Onboarding already replaces the login password, so the change that follows must send "temp-pw"
  // as the current one. Sending "login-pw" would name a password that no longer applies. The reply
  // uses the paid plan, so the input holds no answer to a terms question.
  const std::vector<Case> cases = {
      {"change only", false, "me@example.com\nlogin-pw\nnext-pw\nnext-pw\n", "login-pw"},
      {"onboarding first", true, "me@example.com\nlogin-pw\ntemp-pw\ntemp-pw\nmy-app\n\nnext-pw\nnext-pw\n",
       "temp-pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginPlatform platform(loginReply(c.onboarding, true));
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "old-token");

    ProcessResult r = nubo({"auth", "login"}, c.input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("Updating password    successful\n" + std::string(kPasswordUpdated)))
        << r.out;
    // The success text of the password change takes the place of the greeting, as it tells the
    // user that the change matters at the next login.
    EXPECT_FALSE(Contains(r.out, "Welcome"));
    if (c.onboarding) {
      EXPECT_LT(r.out.find("Your onboarding process is complete."),
                r.out.find("\nPlease update your password.\n"));
    }

    auto changes = platform.mock.Requests("/v1/users/password");
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes[0].Header("Authorization"), "bearer tok-1");
    EXPECT_EQ(changes[0].JsonBody(),
              (Json{{"current_password", c.wantCurrent}, {"new_password", "next-pw"}}));
  }

  // A refused change still leaves the user logged in, but the command fails.
  LoginPlatform platform(loginReply(false, true));
  // Takes the place of the accepting handler that LoginPlatform set up, so the login works and
  // only the change is refused.
  platform.mock.On("PATCH", "/v1/users/password", [](const RecordedRequest&) {
    return MockResponse::Json(400, MockPlatform::Envelope(400, nullptr, "too short"));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot());
  ProcessResult r = nubo({"auth", "login"}, "me@example.com\nlogin-pw\nx\nx\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.ends_with("Updating password    failed\n")) << r.out;
  // The token was stored before the password change was tried, and the failure must not remove it.
  EXPECT_EQ(readConfig(nubo)["auth_token"], "tok-1");
}

TEST(AuthLogout, ForgetsTheLoginEvenWhenThereWasNone) {
  NuboRun nubo;
  // No configuration has been written for this environment yet. Logging out must succeed all the
  // same and leave a configuration file behind.
  ProcessResult never = nubo({"auth", "logout"});
  EXPECT_EQ(never.exitCode, 0);
  EXPECT_EQ(never.out, "You have successfully been logged out.\n");
  EXPECT_TRUE(std::filesystem::exists(nubo.ConfigFile()));

  // Nothing listens at this address, so the exit status of 0 below also shows that logging out
  // does not depend on reaching the platform.
  nubo.WriteConfig("http://127.0.0.1:1/v1", "tok", "acc");
  ProcessResult r = nubo({"auth", "logout"});
  EXPECT_EQ(r.exitCode, 0);
  // Compares the whole file: token and account must be gone as keys, not merely emptied, while the
  // server address stays for the next login.
  EXPECT_EQ(readConfig(nubo), (Json{{"server_url", "http://127.0.0.1:1/v1"}}));
}

TEST(AuthPasswords, ResetAndUpdate) {
  MockPlatform mock;
  mock.On("POST", "/v1/reset-password", [](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, nullptr));
  });
  mock.AcceptAnyToken();
  // The envelope has no message of its own, so the client has to fall back on naming the status,
  // "received response 500 from server".
  mock.On("PATCH", "/v1/users/password", [](const RecordedRequest&) {
    return MockResponse::Json(500, MockPlatform::Envelope(500, nullptr));
  });
  NuboRun nubo;
  nubo.WriteConfig(mock.ApiRoot(), "tok");

  // A closed input answers nothing, which the one-try prompt refuses like an invalid address.
  for (const char* input : {"me@example\n", ""}) {
    // Unlike the e-mail prompt of the login, which ends silently on a bad address, this command
    // explains the refusal on stderr.
    ProcessResult invalid = nubo({"auth", "reset-password"}, input);
    EXPECT_EQ(invalid.exitCode, 1) << '"' << input << '"';
    EXPECT_EQ(invalid.err, "\nCannot perform command: please provide a valid email address\n")
        << '"' << input << '"';
  }
  // The address is checked before anything is sent, for the invalid text as well as for the closed
  // input.
  EXPECT_EQ(mock.Hits("POST", "/v1/reset-password"), 0U);

  ProcessResult reset = nubo({"auth", "reset-password"}, "me@example.com\n");
  EXPECT_EQ(reset.exitCode, 0) << reset.err;
  EXPECT_TRUE(
      reset.out.ends_with("Requesting password reset    successful\nA password reset link has been sent "
                          "to your email address.\n"))
      << reset.out;
  auto requests = mock.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().JsonBody(), (Json{{"email", "me@example.com"}}));
  // A reset is for users who cannot log in, so the request carries no token even though the file
  // holds one.
  EXPECT_FALSE(requests.back().Header("Authorization").has_value());

  ProcessResult update = nubo({"auth", "update-password"}, "old\nnew\nnew\n");
  EXPECT_EQ(update.exitCode, 1);
  EXPECT_EQ(update.err, "Current password: New password: Repeat password: \nCannot perform command: received "
                        "response 500 from server\n");
  EXPECT_TRUE(update.out.ends_with("Updating password    failed\n")) << update.out;
}

// Where a guarded command's token check goes: the mock platform, or a peer that never answers it.
enum class Peer { kPlatform, kRefused, kUntrusted, kSilent, kHangsUp };

// The API root of a peer that gives no answer; empty for the platform.
struct Unanswering {
  // Starts a server only for the peers that need one. For the platform and for the refused
  // connection, both optional servers stay empty.
  explicit Unanswering(Peer peer) {
    switch (peer) {
    case Peer::kPlatform:
      break;
    case Peer::kRefused:
      root = "http://127.0.0.1:1/v1";
      break;
    case Peer::kUntrusted:
      // The certificate is issued for the address the client connects to, so the name fits and the
      // handshake fails on trust alone. The expected message says so with "self-signed
      // certificate".
      tls.emplace(TestCertificateAuthority::SelfSigned({"IP:127.0.0.1"}), MockResponse::Echo);
      authority = "127.0.0.1:" + std::to_string(tls->Port());
      root = "https://" + authority + "/v1";
      break;
    case Peer::kSilent:
    case Peer::kHangsUp:
      // The peer is captured by value because the script runs on connections made after the
      // constructor has returned. The second read keeps the silent peer's connection open without
      // an answer. The other peer returns after one request, which closes the connection.
      raw.emplace([peer](ScriptedServer::Connection& connection) {
        connection.ReadRequest();
        if (peer == Peer::kSilent) {
          connection.ReadRequest(); // until the client gives up
        }
      });
      root = raw->BaseUrl() + "/v1";
      break;
    }
  }
  std::string root;
  // Set only for the TLS peer, whose error text names host and port without the path. The other
  // cases have no "{authority}" in their expected text, so an empty value changes nothing there.
  std::string authority;
  // The servers live as long as this object, so it has to stay in scope until the client has
  // finished.
  std::optional<TlsHttpServer> tls;
  std::optional<ScriptedServer> raw;
};

TEST(AuthGuard, DecidesWhetherAGuardedCommandRuns) {
  struct Case {
    std::string name;
    std::string token;
    int tokenStatus; // answer of GET /_token/valid
    Peer peer;
    std::vector<std::string> args;
    int wantStatus;
    std::string wantErr; // "{root}" stands for the API root
  };
  // A 401 and a 500 lead to the same text: once the platform has answered, anything but acceptance
  // counts as an invalid token. Only a check without an answer names its cause.
  const std::string invalid = std::string(kUnauthenticated) + "\nCannot perform command: invalid token\n";
  const std::string cannotContact =
      "\nCannot perform command: cannot contact server: GET {root}/_token/valid: ";
  const std::vector<Case> cases = {
      {"valid token", "tok", 200, Peer::kPlatform, {"projects", "list"}, 0, ""},
      {"no token",
       "",
       200,
       Peer::kPlatform,
       {"projects", "list"},
       1,
       std::string(kUnauthenticated) + "\nCannot perform command: not authenticated\n"},
      {"rejected token", "tok", 401, Peer::kPlatform, {"projects", "list"}, 1, invalid},
      {"other status", "tok", 500, Peer::kPlatform, {"projects", "list"}, 1, invalid},
      {"help without token", "", 401, Peer::kPlatform, {"projects", "list", "--help"}, 0, ""},
      // No answer at all: logging in again would not help, so no hint, and the cause is named.
      {"connection refused",
       "tok",
       0,
       Peer::kRefused,
       {"projects", "list"},
       1,
       cannotContact + "dial tcp 127.0.0.1:1: connection refused\n"},
      {"untrusted certificate",
       "tok",
       0,
       Peer::kUntrusted,
       {"projects", "list"},
       1,
       cannotContact +
           "tls handshake with {authority}: certificate verify failed (self-signed certificate)\n"},
      {"silent server",
       "tok",
       0,
       Peer::kSilent,
       {"projects", "list"},
       1,
       cannotContact + "no response within 300ms\n"},
      {"closed without an answer",
       "tok",
       0,
       Peer::kHangsUp,
       {"volumes", "list", "-p", "main"},
       1,
       cannotContact + "read response: server closed the connection without sending a response\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MockPlatform mock;
    // Capturing by reference works here because the case belongs to the vector, which outlives the
    // mock and its handler.
    mock.On("GET", "/v1/_token/valid", [&c](const RecordedRequest&) {
      return MockResponse::Json(c.tokenStatus, MockPlatform::Envelope(c.tokenStatus, nullptr));
    });
    mock.On("GET", "/v1/projects", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, nlohmann::json::array()));
    });
    const Unanswering peer(c.peer);
    const std::string root = c.peer == Peer::kPlatform ? mock.ApiRoot() : peer.root;
    NuboRun nubo;
    nubo.WriteConfig(root, c.token);
    // The silent peer would otherwise hold the test for the client's normal timeout. The value
    // comes back in the expected message, "no response within 300ms", so both must change
    // together.
    if (c.peer == Peer::kSilent) {
      nubo.SetEnv("NUBO_HTTP_TIMEOUT", "300ms");
    }

    ProcessResult r = nubo(c.args);
    EXPECT_EQ(r.exitCode, c.wantStatus);
    // The ports are known only at run time, so the placeholders are filled in here, the root first
    // and then the authority.
    EXPECT_EQ(r.err, replaceAll(replaceAll(c.wantErr, "{root}", root), "{authority}", peer.authority));
    if (c.name == "valid token" || c.name == "rejected token") {
      auto requests = mock.Requests();
      ASSERT_GE(requests.size(), 1U);
      EXPECT_EQ(requests[0].path, "/v1/_token/valid");
      EXPECT_EQ(requests[0].Header("Authorization"), "bearer tok");
      // An accepted token gives two requests, the check and then the project list. A rejected one
      // gives only the check, which proves that the command itself did not run.
      EXPECT_EQ(requests.size(), c.name == "valid token" ? 2U : 1U);
    }
  }
}

// In CI/CD mode the token check goes to the built-in API root, here through a proxy that refuses.
TEST(AuthGuard, NamesWhyThePlatformCannotBeReachedInCICDMode) {
  NuboRun nubo;
  nubo.SetEnv("NUBO_AUTH", "deploy-token");
  // Port 1 refuses the connection, so the test gets its error from the proxy step and does not
  // contact the built-in address.
  nubo.SetEnv("https_proxy", "http://127.0.0.1:1");
  ProcessResult r = nubo({"projects", "list"});
  EXPECT_EQ(r.exitCode, 1);
  // In this mode the client first writes a line of its own to stderr. Only the text behind that
  // line is compared, and the ASSERT makes sure there is such a line to skip.
  const std::size_t logLine = r.err.find('\n');
  ASSERT_NE(logLine, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(logLine + 1),
            "\nCannot perform command: cannot contact server: GET " + std::string(config::kServerEndpoint) +
                "/_token/valid: connect to proxy: dial tcp 127.0.0.1:1: connection refused\n");
}

// Through a real terminal: the password is typed with echo off, and echo is back afterwards.
class AuthTerminal : public ::testing::Test {
protected:
  // Takes the environment from the home directory of nubo_, so a client started in the terminal
  // reads the configuration that the test wrote through that member. The timeout bounds a run that
  // waits for a prompt which does not come.
  PtyOptions ptyOptions(const std::vector<std::string>& args) const {
    PtyOptions options;
    options.executable = NUBO_BINARY;
    options.args = args;
    options.environment = DefaultEnvironment(nubo_.Home());
    options.timeout = std::chrono::seconds(30);
    return options;
  }
  NuboRun nubo_;
};

TEST_F(AuthTerminal, PasswordIsNotEchoed) {
  LoginPlatform platform(loginReply());
  nubo_.WriteConfig(platform.mock.ApiRoot());
  PtyOptions options = ptyOptions({"auth", "login"});
  // Each answer is sent once its prompt has appeared. Lines end with a carriage return, which is
  // what the Enter key sends in a terminal.
  options.steps = {{"Email Address: ", "me@example.com\r"}, {"Password: ", "s3cret-pw\r"}};
  PtyResult r = RunInPty(options);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.stepsCompleted, 2U);
  EXPECT_EQ(r.exitCode, 0) << r.transcript;
  // The visible address proves that the terminal does echo input. Without this, the absence of the
  // password below would say nothing.
  EXPECT_TRUE(Contains(r.transcript, "Email Address: me@example.com\r\n")) << r.transcript;
  EXPECT_FALSE(Contains(r.transcript, "s3cret-pw")) << r.transcript;
  EXPECT_TRUE(Contains(r.transcript, "Welcome Ada!")) << r.transcript;
  auto logins = platform.mock.Requests("/v1/login");
  ASSERT_EQ(logins.size(), 1U);
  // The password was read correctly although it did not show on the screen.
  EXPECT_EQ(logins[0].JsonBody()["password"], "s3cret-pw");
}

TEST_F(AuthTerminal, SignalAtThePasswordRestoresEcho) {
  struct Case {
    std::string name;
    PtyStep atPassword;
    int wantStatus;
  };
  // A shell reports a command ended by a signal as 128 plus the signal's number: 130 for SIGINT
  // (2), 131 for SIGQUIT (3), 143 for SIGTERM (15) and 129 for SIGHUP (1). The first two are sent
  // as control characters that the terminal turns into signals, the others as real signals.
  const std::vector<Case> cases = {
      {"Ctrl+C", {"Password: ", "\x03"}, 130},
      {"Ctrl+\\", {"Password: ", "\x1c"}, 131},
      {"SIGTERM", {.waitFor = "Password: ", .send = "", .signal = SIGTERM}, 143},
      {"SIGHUP", {.waitFor = "Password: ", .send = "", .signal = SIGHUP}, 129},
  };
  nubo_.WriteConfig("http://127.0.0.1:1/v1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shell outlives the client and reports the terminal mode it was left in.
    PtyOptions options = ptyOptions({});
    options.executable = "/bin/sh";
    // The trap runs an empty command instead of ignoring the signals. An ignored signal would stay
    // ignored in the client, whereas a trapped one returns to its default there, and the shell
    // still survives to print the status. The binary is passed behind the script, which makes it
    // "$0".
    options.args = {"-c", "trap : INT TERM HUP QUIT; \"$0\" auth login; echo \"status=$?\"; stty -a",
                    NUBO_BINARY};
    options.workingDirectory = nubo_.Home();
    options.steps = {{"Email Address: ", "me@example.com\r"}, c.atPassword};
    PtyResult r = RunInPty(options);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.stepsCompleted, 2U);
    EXPECT_TRUE(Contains(r.transcript, "status=" + std::to_string(c.wantStatus))) << r.transcript;
    // stty lists an active setting by its name and an inactive one with a leading minus. The
    // spaces in both patterns keep similar names such as "echoe" from matching.
    EXPECT_TRUE(Contains(r.transcript, " echo ")) << r.transcript;
    EXPECT_FALSE(Contains(r.transcript, "-echo ")) << r.transcript;
  }
}

} // namespace
} // namespace nubo::testing
