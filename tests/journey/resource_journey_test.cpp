// Each resource command's create, list and remove through the real client, and the platform's
// refusals of requests the client would not send.
#include <chrono>
#include <thread>

#include "journey/journey.h"

namespace nubo::testing {
namespace {

// Drives a running platform along two paths. Some tests run client commands through the callable
// that LoggedIn returns and match exit codes and printed tables. Those on refusals, token lifetime
// and password change post raw JSON with CallApi and check the status and message. NewUser has to
// come first, because both paths log in with the account it makes. The client tests use a project
// called main without creating it.
TEST_F(Journey, Volumes) {
  NewUser("ada@example.com", "pw");
  auto nubo = LoggedIn("ada@example.com", "pw");
  ProcessResult created = (*nubo)({"volumes", "create", "-s", "5", "-p", "main", "data"});
  EXPECT_EQ(created.exitCode, 0) << created.err;
  EXPECT_TRUE(Contains(created.out, "Volume 'data' has been created.")) << created.out;
  // The same name in the same project is refused even though size and project match. Both streams
  // are joined, so the check does not depend on which of them carries the message.
  ProcessResult duplicate = (*nubo)({"volumes", "create", "-s", "5", "-p", "main", "data"});
  EXPECT_TRUE(Contains(duplicate.out + duplicate.err, "volume data already exists in project main"))
      << duplicate.out << duplicate.err;

  ProcessResult resized = (*nubo)({"volumes", "resize", "-s", "8", "-p", "main", "data"});
  EXPECT_EQ(resized.exitCode, 0) << resized.err;
  ProcessResult listed = (*nubo)({"volumes", "list", "-p", "main"});
  // The leading newline anchors the match to the start of a row. 8G proves that the resize took
  // effect, since the volume was created with 5G. The two \S+ words accept any value.
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("\nmain +data +\\S+ \\S+ +8G +0G \\(0%\\) +<none>")))
      << listed.out;

  ProcessResult destroyed = (*nubo)({"volumes", "destroy", "--force", "-p", "main", "data"});
  EXPECT_EQ(destroyed.exitCode, 0) << destroyed.err;
  // Listed without -p this time. The space after the name matches its padded cell, as in the row
  // above.
  EXPECT_FALSE(Contains((*nubo)({"volumes", "list"}).out, "data "));
}

TEST_F(Journey, Buckets) {
  NewUser("ada@example.com", "pw");
  NewUser("bob@example.com", "pw");
  auto ada = LoggedIn("ada@example.com", "pw");
  auto bob = LoggedIn("bob@example.com", "pw");
  ProcessResult created = (*ada)({"buckets", "create", "photos"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  // The group captures the 20 upper-case hex digits after the bucket name. The 40 lower-case
  // digits must follow for a match but are not captured. An empty result means the row did not
  // have this shape.
  const std::string accessKey = Capture(created.out, "\nphotos +([0-9A-F]{20}) +[0-9a-f]{40} ");
  ASSERT_FALSE(accessKey.empty()) << created.out;
  EXPECT_TRUE(Contains((*ada)({"buckets", "credentials", "photos"}).out, accessKey));
  // Names are global: another account cannot take it.
  ProcessResult taken = (*bob)({"buckets", "create", "photos"});
  // The refused create must leave nothing behind in bob's account, and ada's bucket must not show
  // up there either.
  EXPECT_FALSE(Contains((*bob)({"buckets", "list"}).out, "photos"));
  EXPECT_NE(taken.exitCode, 0);

  EXPECT_TRUE(
      std::regex_search((*ada)({"buckets", "list"}).out, std::regex("\nphotos +\\S+ \\S+ +0.000G +0 ")));
  EXPECT_EQ((*ada)({"buckets", "destroy", "--force", "photos"}).exitCode, 0);
  EXPECT_FALSE(Contains((*ada)({"buckets", "list"}).out, "photos"));
}

TEST_F(Journey, ConfigsAndSecrets) {
  NewUser("ada@example.com", "pw");
  auto nubo = LoggedIn("ada@example.com", "pw");
  // Both kinds take the same subcommands and print the same table, so the kind is simply the first
  // word of each command.
  for (const std::string kind : {"configs", "secrets"}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ((*nubo)({kind, "create", "-p", "main", "app", "-"}, "a=1\n").exitCode, 0);
    ASSERT_EQ((*nubo)({kind, "create", "-p", "main", "app", "-"}, "a=2\n").exitCode,
              0); // replaced, not doubled
    ProcessResult listed = (*nubo)({kind, "list", "-p", "main"});
    EXPECT_TRUE(std::regex_search(listed.out, std::regex("\nmain +app +\\S+ \\S+ +<none> +\n$")))
        << listed.out;

    // One name exists and one does not. The missing one must not stop the other from being
    // removed.
    ProcessResult removed = (*nubo)({kind, "remove", "-p", "main", "app", "ghost"});
    EXPECT_TRUE(Contains(removed.out, "Partial error: not found: ghost\n\n")) << removed.out;
    // The two result rows must be adjacent and in the order the names were given.
    EXPECT_TRUE(
        std::regex_search(removed.out, std::regex("\nmain +app +deleted +\nmain +ghost +not found +\n")))
        << removed.out;
    EXPECT_FALSE(Contains((*nubo)({kind, "list", "-p", "main"}).out, "app"));
  }
}

TEST_F(Journey, BalancePromoCodesFootprintAndFeedback) {
  NewUser("ada@example.com", "pw");
  auto nubo = LoggedIn("ada@example.com", "pw");
  // The code is added by a platform command working on the data directory, not through the client.
  // Its 12.5 comes back below as a credit of 12.50.
  ASSERT_EQ(RunPlatformCommand(
                {"promo", "add", "--data", DataDir().string(), "--code", "SPRING", "--amount", "12.5"})
                .exitCode,
            0);
  ASSERT_EQ((*nubo)({"volumes", "create", "-s", "10", "-p", "main", "data"}).exitCode, 0);

  EXPECT_TRUE(Contains((*nubo)({"balance", "promo-code", "SPRING"}).out,
                       "Promotion code has been successfully redeemed!"));
  // The whole error text is compared, so the leading newline and the wording are both part of what
  // is expected.
  EXPECT_EQ((*nubo)({"balance", "promo-code", "SPRING"}).err,
            "\nCannot perform command: the promo code SPRING has already been redeemed\n");
  EXPECT_EQ((*nubo)({"balance", "promo-code", "WINTER"}).err,
            "\nCannot perform command: the promo code WINTER is not valid\n");

  ProcessResult balance = (*nubo)({"balance", "--details"});
  // The volume is the sole cost here: 10G for 0.80, that is 0.08 per gigabyte. The total usage
  // below is therefore also 0.80, and the credit is shown whole, without the usage taken off.
  EXPECT_TRUE(std::regex_search(balance.out, std::regex("\nVolumes +main/data +10G +10.00 +GB +0.80 +\n")))
      << balance.out;
  EXPECT_TRUE(
      Contains(balance.out, "Your current usage balance is: 0.80€\nYour available credit is: 12.50€\n"))
      << balance.out;

  ProcessResult footprint = (*nubo)({"footprint", "-o", "json"});
  EXPECT_EQ(footprint.exitCode, 0) << footprint.err;
  EXPECT_TRUE(Contains(footprint.out, "\"service\":\"volume/data\",\"project_name\":\"main\""))
      << footprint.out;

  ProcessResult feedback = (*nubo)({"feedback", "general"}, "Lovely offline mode\n");
  EXPECT_EQ(feedback.exitCode, 0) << feedback.out << feedback.err;
}

// One raw request and the answer it must get. The table below fills the fields by position, so
// their order matters.
struct Refusal {
  std::string name;
  std::string method;
  std::string path;
  std::string body; // "{account}" stands for the caller's account id
  // When false, the request goes out with an empty token.
  bool withToken;
  int wantStatus;
  // Empty means that the message is not compared; status and envelope still are.
  std::string wantMessage;
};

TEST_F(Journey, RefusalsAreEnvelopesWithAMessage) {
  const std::string account = NewUser("ada@example.com", "pw");
  HttpAnswer login = CallApi(Platform().ApiRoot(), "POST", "/login", "",
                             R"({"email":"ada@example.com","password":"pw","expires_in":"1h"})");
  ASSERT_EQ(login.status, 200);
  // One token serves the whole table; its lifetime of an hour outlasts the loop.
  const std::string token = login.body["data"]["token"];
  // Well formed as a UUID, so the request fails on access and not on the format of the id.
  const std::string other = "00000000-0000-4000-8000-000000000000";
  // The limits are probed one step outside: 64 characters against 63, and sizes 0 and 101 against
  // the range 1 to 100. "DeFault" shows that the reserved name is compared without regard to case.
  const std::vector<Refusal> cases = {
      {"no token", "GET", "/projects", "", false, 401, "missing bearer token"},
      {"reserved name in any case", "POST", "/projects",
       R"({"name":"DeFault","account_id":"{account}","description":"","is_default":false})", true, 400,
       "project name cannot be \"default\""},
      {"account not a uuid", "POST", "/projects",
       R"({"name":"x","account_id":"acc-1","description":"","is_default":false})", true, 400,
       "account_id must be a UUID"},
      {"another account", "GET", "/accounts/" + other + "/balance", "", true, 403,
       "access to this account is not allowed"},
      {"name too long", "POST", "/volumes",
       R"({"name":")" + std::string(64, 'v') + R"(","project":"","size":1})", true, 400,
       "name must be at most 63 characters"},
      {"volume too small", "POST", "/volumes", R"({"name":"v","project":"","size":0})", true, 400,
       "invalid size: minimum is 1G, maximum is 100G"},
      {"volume too large", "POST", "/volumes/resize", R"({"name":"v","project":"","requested_size":101})",
       true, 400, "invalid size: minimum is 1G, maximum is 100G"},
      {"unknown project", "GET", "/projects/name/nowhere/volumes", "", true, 404,
       "project nowhere not found"},
      {"config without content", "POST", "/configs", R"({"name":"c","content":""})", true, 400,
       "content is required"},
      {"not json", "POST", "/buckets", "{", true, 400, ""},
  };
  // Taken by value because the body is edited below while the table is const.
  for (Refusal c : cases) {
    SCOPED_TRACE(c.name);
    // The raw string literals cannot contain the account id, which is known only at run time. The
    // 9 is the length of "{account}", and one occurrence is replaced.
    if (auto at = c.body.find("{account}"); at != std::string::npos) {
      c.body.replace(at, 9, account);
    }
    HttpAnswer answer = CallApi(Platform().ApiRoot(), c.method, c.path, c.withToken ? token : "", c.body);
    EXPECT_EQ(answer.status, c.wantStatus);
    // The lookups below need an object. Any other body ends the test here, and the remaining cases
    // do not run.
    ASSERT_TRUE(answer.body.is_object()) << answer.status;
    // The envelope repeats the HTTP status, and the two must agree.
    EXPECT_EQ(answer.body["HttpStatus"], c.wantStatus);
    EXPECT_EQ(answer.body["success"], false);
    if (!c.wantMessage.empty()) {
      EXPECT_EQ(answer.body["message"], c.wantMessage);
    }
  }
}

TEST_F(Journey, TokensExpireAfterTheirLifetime) {
  NewUser("ada@example.com", "pw");
  HttpAnswer login = CallApi(Platform().ApiRoot(), "POST", "/login", "",
                             R"({"email":"ada@example.com","password":"pw","expires_in":"1s"})");
  ASSERT_EQ(login.status, 200);
  const std::string token = login.body["data"]["token"];
  // More than twice the one-second lifetime, so the token has run out even if times are kept in
  // whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  HttpAnswer expired = CallApi(Platform().ApiRoot(), "GET", "/_token/valid", token);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body["message"], "invalid or expired token");
}

TEST_F(Journey, PasswordChangeEndsOtherSessionsAndGuessesAreBounded) {
  NewUser("ada@example.com", "pw");
  const std::string credentials = R"({"email":"ada@example.com","password":"pw"})";
  // Two logins give two sessions of the same user. The one that changes the password survives, the
  // other must end.
  const std::string kept =
      CallApi(Platform().ApiRoot(), "POST", "/login", "", credentials).body["data"]["token"];
  const std::string other =
      CallApi(Platform().ApiRoot(), "POST", "/login", "", credentials).body["data"]["token"];
  HttpAnswer changed = CallApi(Platform().ApiRoot(), "PATCH", "/users/password", kept,
                               R"({"current_password":"pw","new_password":"new pw"})");
  EXPECT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(CallApi(Platform().ApiRoot(), "GET", "/_token/valid", kept).status, 200);
  EXPECT_EQ(CallApi(Platform().ApiRoot(), "GET", "/_token/valid", other).status, 401);

  const std::string wrong = R"({"email":"ada@example.com","password":"guess"})";
  // The tenth failure is itself still answered 401; it is the request after it that is refused. In
  // the throttle's own tests the first wait lasts one second, so the next login has to follow
  // without delay.
  for (int attempt = 0; attempt < 10; ++attempt) {
    EXPECT_EQ(CallApi(Platform().ApiRoot(), "POST", "/login", "", wrong).status, 401) << attempt;
  }
  // This is the right password after the change, yet it is refused: during the wait even a correct
  // login gets 429.
  HttpAnswer refused = CallApi(Platform().ApiRoot(), "POST", "/login", "",
                               R"({"email":"ada@example.com","password":"new pw"})");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body["message"], "too many failed logins for this address, try again later");
  // Other addresses are not affected.
  NewUser("bob@example.com", "pw");
  // Bob logs in from the same machine. Ten failures are below the twenty at which the throttle's
  // tests see a source limited, so the wait holds for ada's address alone.
  EXPECT_EQ(
      CallApi(Platform().ApiRoot(), "POST", "/login", "", R"({"email":"bob@example.com","password":"pw"})")
          .status,
      200);
}

} // namespace
} // namespace nubo::testing
