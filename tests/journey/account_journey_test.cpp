// Logging in, projects, deploy tokens, isolation between users and a restart, through the real
// client against the real platform.
#include "journey/journey.h"

namespace nubo::testing {
namespace {

// Each test starts a platform on a fresh data folder, adds users straight to that folder with
// NewUser, then runs the client and judges it by exit status, output and error text. A NuboRun
// stands for one user's home: its configuration file carries the API root and the login token from
// one command to the next, so a user has to exist and log in before the other commands can work.
// Several messages are compared in full, so rewording them in the client breaks these tests.
constexpr const char* kUnauthenticated = "Cannot perform this action.\nYou need to login first, please run "
                                         "the following command:\n\tnubo auth login\n";

TEST_F(Journey, LoginAndProjects) {
  NewUser("ada@example.com", "correct horse");
  // LoggedIn expects the login to succeed, so failing logins need a client configured by hand.
  NuboRun stranger;
  stranger.WriteConfig(Platform().ApiRoot());
  ProcessResult wrong = stranger({"auth", "login"}, "ada@example.com\nwrong\n");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_EQ(wrong.err, "Password: Unsuccessful login: please verify your credentials\n");
  ProcessResult unknown = stranger({"auth", "login"}, "nobody@example.com\ncorrect horse\n");
  // An address without an account must get the very words of a wrong password, so the answer does
  // not tell which addresses exist.
  EXPECT_EQ(unknown.err, "Password: Unsuccessful login: please verify your credentials\n");

  auto nubo = LoggedIn("ada@example.com", "correct horse");
  ProcessResult initial = (*nubo)({"projects", "list"});
  EXPECT_EQ(initial.exitCode, 0) << initial.err;
  EXPECT_TRUE(Contains(initial.out, "\nmain  ")) << initial.out;

  // The input lines answer the description and then whether web becomes the default project. The
  // listing below must therefore show yes for web and no for main, which has lost the default.
  ProcessResult created = (*nubo)({"projects", "create", "web"}, "the shop\ny\n");
  EXPECT_EQ(created.exitCode, 0) << created.err;
  EXPECT_TRUE(Contains(created.out, "Project 'web' has been created.\nAs this is your default project"))
      << created.out;
  ProcessResult again = (*nubo)({"projects", "create", "web"}, "\n\n");
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "\nCannot create project: project web already exists\n");

  ProcessResult listed = (*nubo)({"projects", "ls"});
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("\nmain +\\S+ \\S+ +no +\n"))) << listed.out;
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("\nweb +\\S+ \\S+ +yes +the shop +\n"))) << listed.out;
}

// Each first-login dialogue leaves exactly one password that logs in: the last one the user chose.
TEST_F(Journey, FirstLoginDialogues) {
  constexpr const char* kPasswordUpdated =
      "\nPassword updated successfully. The effects will be noticed on your next login.\n";
  struct Case {
    std::string name;
    std::string email;
    std::vector<std::string> flags;
    std::string input; // after the e-mail and the password "temporary"
    std::string wantOut;
    std::string wantProject; // a line of `projects list` the onboarding made, as a pattern
    // Passwords that were valid at some point before or during the dialogue and must be refused
    // after it.
    std::vector<std::string> stale;
    std::string current;
  };
  // The input has to match the prompts line by line, since a missing answer would shift all later
  // ones. In the last case "fresh" is given twice, then the project "shop" with an empty
  // description, then "third" twice for the forced change, so "temporary" and "fresh" are both
  // stale and "third" logs in.
  const std::vector<Case> cases = {
      {"onboarding",
       "new@example.com",
       {"--plan", "free", "--onboarding-pending"},
       "yes\nfresh\nfresh\nshop\nmy shop\n",
       "\nYour onboarding process is complete.\nWelcome new@example.com!\nYou're currently under a *free "
       "plan*",
       "\nshop +\\S+ \\S+ +yes +my shop +\n",
       {"temporary"},
       "fresh"},
      {"password change",
       "forced@example.com",
       {"--password-change-required"},
       "second\nsecond\n",
       kPasswordUpdated,
       "",
       {"temporary"},
       "second"},
      {"onboarding, then password change",
       "both@example.com",
       {"--onboarding-pending", "--password-change-required"},
       "fresh\nfresh\nshop\n\nthird\nthird\n",
       kPasswordUpdated,
       "\nshop +\\S+ \\S+ +yes +\n",
       {"temporary", "fresh"},
       "third"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one platform, so each needs its own e-mail address.
    NewUser(c.email, "temporary", c.flags);
    NuboRun nubo;
    nubo.WriteConfig(Platform().ApiRoot());
    ProcessResult first = nubo({"auth", "login"}, c.email + "\ntemporary\n" + c.input);
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_TRUE(Contains(first.out, c.wantOut)) << first.out;
    if (!c.wantProject.empty()) {
      ProcessResult projects = nubo({"projects", "list"});
      EXPECT_TRUE(std::regex_search(projects.out, std::regex(c.wantProject))) << projects.out;
    }
    // Keep these lists short: failed logins count towards the limits, and after ten for one
    // account the client reports too many attempts instead of the message expected here.
    for (const std::string& stale : c.stale) {
      ProcessResult refused = nubo({"auth", "login"}, c.email + "\n" + stale + "\n");
      EXPECT_EQ(refused.err, "Password: Unsuccessful login: please verify your credentials\n") << stale;
    }
    // The returned client is dropped on purpose, as LoggedIn itself checks the exit status and the
    // welcome line.
    LoggedIn(c.email, c.current);
  }
}

TEST_F(Journey, DeployTokensActForTheAccountUntilRevoked) {
  NewUser("ada@example.com", "pw");
  auto nubo = LoggedIn("ada@example.com", "pw");
  ProcessResult created = (*nubo)({"auth", "tokens", "create"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  const std::string id = Capture(created.out, "ID: ([0-9a-f-]{36})\n");
  const std::string token = Capture(created.out, "TOKEN: ([0-9a-f]{64})\n");
  // Stop here if either pattern found nothing: Capture then returns "", and the checks below would
  // search for an empty id or use an empty token.
  ASSERT_FALSE(id.empty() || token.empty()) << created.out;
  EXPECT_TRUE(Contains((*nubo)({"auth", "tokens", "list"}).out, "\n" + id + "  ")) << id;

  // The client's CI/CD mode goes to its built-in API root; the same token in a configuration file
  // reaches this platform instead.
  NuboRun ci;
  ci.WriteConfig(Platform().ApiRoot(), token);
  ProcessResult asDeployToken = ci({"projects", "list"});
  EXPECT_EQ(asDeployToken.exitCode, 0) << asDeployToken.err;
  EXPECT_TRUE(Contains(asDeployToken.out, "\nmain  ")) << asDeployToken.out;
  // The status is 403 and not a login error: the token is accepted, but it may not create further
  // deploy tokens.
  EXPECT_EQ(CallApi(Platform().ApiRoot(), "POST", "/tokens/deploy", token).status, 403);

  ProcessResult revoked = (*nubo)({"auth", "tokens", "revoke", id});
  EXPECT_EQ(revoked.exitCode, 0) << revoked.err;
  EXPECT_FALSE(Contains((*nubo)({"auth", "tokens", "list"}).out, id));
  // The configuration of ci is unchanged, so the refusal shows that the platform checks the token
  // again on a later request.
  ProcessResult refused = ci({"projects", "list"});
  EXPECT_EQ(refused.err, std::string(kUnauthenticated) + "\nCannot perform command: invalid token\n");
  ProcessResult twice = (*nubo)({"auth", "tokens", "revoke", id});
  EXPECT_TRUE(Contains(twice.err, "token not found")) << twice.err;
}

TEST_F(Journey, UsersCannotSeeEachOthersResources) {
  const std::string adaAccount = NewUser("ada@example.com", "pw-a");
  NewUser("bob@example.com", "pw-b");
  auto ada = LoggedIn("ada@example.com", "pw-a");
  auto bob = LoggedIn("bob@example.com", "pw-b");
  // These are assertions because the checks on bob's listings would pass for no reason if ada's
  // resources had never been created.
  ASSERT_EQ((*ada)({"projects", "create", "secret-shop"}, "\n\n").exitCode, 0);
  ASSERT_EQ((*ada)({"volumes", "create", "-s", "3", "-p", "main", "ada-data"}).exitCode, 0);
  ASSERT_EQ((*ada)({"buckets", "create", "ada-bucket"}).exitCode, 0);
  ASSERT_EQ((*ada)({"configs", "create", "-p", "main", "ada-conf", "-"}, "x=1\n").exitCode, 0);

  EXPECT_FALSE(Contains((*bob)({"projects", "list"}).out, "secret-shop"));
  EXPECT_FALSE(Contains((*bob)({"volumes", "list"}).out, "ada-data"));
  EXPECT_FALSE(Contains((*bob)({"buckets", "list"}).out, "ada-bucket"));
  EXPECT_FALSE(Contains((*bob)({"configs", "ls"}).out, "ada-conf"));
  EXPECT_TRUE(
      Contains((*bob)({"buckets", "destroy", "--force", "ada-bucket"}).err, "bucket ada-bucket not found"));
  // Both users have a project called main, so bob's command looks in his own and must not reach
  // the volume in ada's.
  EXPECT_TRUE(Contains((*bob)({"volumes", "destroy", "--force", "-p", "main", "ada-data"}).err,
                       "Cannot destroy volume 'ada-data': volume does not exist."));
  EXPECT_TRUE(Contains((*ada)({"volumes", "list"}).out, "ada-data"));
  EXPECT_TRUE(Contains((*ada)({"buckets", "list"}).out, "ada-bucket"));
}

TEST_F(Journey, RestartLosesNothing) {
  NewUser("ada@example.com", "pw");
  auto nubo = LoggedIn("ada@example.com", "pw");
  ASSERT_EQ((*nubo)({"volumes", "create", "-s", "4", "keep"}).exitCode, 0);
  ASSERT_EQ((*nubo)({"secrets", "create", "db-pass", "-"}, "hunter2").exitCode, 0);
  ASSERT_EQ((*nubo)({"buckets", "create", "kept-bucket"}).exitCode, 0);

  // Platform() keeps the same data folder across Stop and Start, so whatever is listed afterwards
  // was read back from disk. Start returns an error text, which is empty on success.
  EXPECT_EQ(Platform().Stop(), 0) << Platform().Log();
  ASSERT_EQ(Platform().Start(), "");
  // The same login token still works against the restarted platform, on its new port.
  nubo->WriteConfig(Platform().ApiRoot(), ConfigValue(*nubo, "auth_token"), ConfigValue(*nubo, "account"));
  EXPECT_TRUE(
      std::regex_search((*nubo)({"volumes", "list"}).out, std::regex("\nmain +keep +\\S+ \\S+ +4G ")));
  EXPECT_TRUE(Contains((*nubo)({"secrets", "list"}).out, "db-pass"));
  EXPECT_TRUE(Contains((*nubo)({"buckets", "list"}).out, "kept-bucket"));
}

} // namespace
} // namespace nubo::testing
