#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/build_settings.h"
#include "e2e/nubo_run.h"
#include "server/transport/url.h"
#include "support/mock_platform.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

const char* const kNotFoundTail = "'\n\nRun 'nubo --help' for more information\n";

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

// The first words of the lines of a help section, in order.
std::vector<std::string> sectionNames(const std::string& help, const std::string& section) {
  std::vector<std::string> names;
  auto start = help.find(section + ":\n");
  if (start == std::string::npos) {
    return names;
  }
  std::stringstream lines(help.substr(start + section.size() + 2));
  std::string line;
  while (std::getline(lines, line) && line.rfind("   ", 0) == 0) {
    std::string word = line.substr(3, line.find_first_of(" ,", 3) - 3);
    names.push_back(word);
  }
  return names;
}

TEST(CommandLine, HelpListsCommandsAlphabetically) {
  NuboRun nubo;
  for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{}}) {
    ProcessResult r = nubo(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sectionNames(r.out, "COMMANDS"),
              (std::vector<std::string>{"apply", "auth", "balance", "buckets", "configs", "destroy", "exec",
                                        "feedback", "footprint", "list", "logs", "projects", "ps", "secrets",
                                        "upgrade", "version", "volumes"}));
  }
}

TEST(CommandLine, CommandHelpShowsFlagsInOrderAndResolvesAliases) {
  NuboRun nubo;
  ProcessResult logs = nubo({"logs", "--help"});
  EXPECT_EQ(logs.exitCode, 0);
  EXPECT_EQ(sectionNames(logs.out, "OPTIONS"),
            (std::vector<std::string>{"--end", "--follow", "--json", "--last", "--limit", "--project",
                                      "--replica", "--show-replica", "--start", "--timestamps", "--help"}));
  EXPECT_NE(logs.out.find("   nubo logs [command options] SERVICE\n"), std::string::npos);

  ProcessResult s3 = nubo({"s3", "ls", "--help"});
  EXPECT_EQ(s3.exitCode, 0);
  EXPECT_EQ(s3.out.rfind("NAME:\n   nubo buckets list - List your S3 buckets\n", 0), 0U) << s3.out;

  ProcessResult ls = nubo({"ls", "--help"});
  EXPECT_EQ(ls.out.rfind("NAME:\n   nubo list - List deployed services\n", 0), 0U) << ls.out;

  ProcessResult balance = nubo({"balance", "--help"});
  EXPECT_EQ(balance.exitCode, 0);
  EXPECT_EQ(balance.out.find("promo-code"), std::string::npos);
  EXPECT_NE(balance.out.find("--details"), std::string::npos);
}

TEST(CommandLine, UsageErrorsAndExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int wantStatus;
    std::string wantErr;
    std::string wantOutPrefix;
    std::string httpTimeout{}; // NUBO_HTTP_TIMEOUT
  };
  const auto badTimeout = [](const std::string& value) {
    return "\nCannot perform command: invalid value \"" + value +
           "\" for NUBO_HTTP_TIMEOUT: must be a positive duration such as 500ms, 2s or 1m30s\n";
  };
  const std::vector<Case> cases = {
      {{"frobnicate"}, 2, std::string("nubo: unknown command 'frobnicate") + kNotFoundTail, ""},
      {{"volumes", "frobnicate"}, 2, std::string("nubo: unknown command 'frobnicate") + kNotFoundTail, ""},
      {{"help"}, 2, std::string("nubo: unknown command 'help") + kNotFoundTail, ""},
      {{"apply"},
       2,
       "\nCannot perform command: Required flag \"file\" not set\n",
       "NAME:\n   nubo apply - Deploy services\n"},
      {{"auth", "cir"},
       2,
       "\nCannot perform command: Required flag \"file\" not set\n",
       "NAME:\n   nubo auth cir - "},
      {{"--frobnicate"},
       2,
       "\nCannot perform command: flag provided but not defined: --frobnicate\n",
       "Incorrect Usage: flag provided but not defined: --frobnicate\n\nNAME:\n   nubo - "},
      {{"logs", "api", "--limit", "ten"},
       2,
       "\nCannot perform command: invalid value \"ten\" for flag --limit: must be a non-negative whole "
       "number\n",
       "Incorrect Usage: invalid value \"ten\" for flag --limit"},
      {{"volumes"}, 0, "", "NAME:\n   nubo volumes - Manage persistent storage volumes\n"},
      {{"volumes", "help", "resize"}, 0, "", "NAME:\n   nubo volumes resize - "},
      {{"projects", "list"}, 2, badTimeout("30"), "", "30"},
      {{"version"}, 2, badTimeout("-1s"), "", "-1s"},
      {{"version"}, 0, "", "nubo CLIent ", "1m30s"},
  };
  // Logged in, so that the guarded commands get past the login guard to what is tested here.
  MockPlatform platform;
  platform.AcceptAnyToken();
  NuboRun nubo;
  nubo.WriteConfig(platform.ApiRoot(), "tok");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    SCOPED_TRACE(c.httpTimeout);
    nubo.SetEnv("NUBO_HTTP_TIMEOUT", c.httpTimeout);
    ProcessResult r = nubo(c.args);
    EXPECT_EQ(r.exitCode, c.wantStatus);
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_EQ(r.out.rfind(c.wantOutPrefix, 0), 0U) << r.out;
  }
}

// A group's help and its unknown words need no login: logged out, nothing is sent.
TEST(CommandLine, GroupHelpNeedsNoLogin) {
  struct Case {
    std::vector<std::string> args;
    int wantStatus;
    std::string wantErr;
    std::string wantOutPrefix;
  };
  const std::vector<Case> cases = {
      {{"volumes"}, 0, "", "NAME:\n   nubo volumes - Manage persistent storage volumes\n"},
      {{"volumes", "help", "create"}, 0, "", "NAME:\n   nubo volumes create - "},
      {{"auth", "tokens"}, 0, "", "NAME:\n   nubo auth tokens - Manage your tokens\n"},
      {{"volumes", "frob"}, 2, std::string("nubo: unknown command 'frob") + kNotFoundTail, ""},
      {{"volumes", "create", "--bogus"},
       2,
       "\nCannot perform command: flag provided but not defined: --bogus\n",
       "Incorrect Usage: flag provided but not defined: --bogus\n"},
  };
  MockPlatform platform; // no routes: any request fails the test
  NuboRun nubo;
  nubo.WriteConfig(platform.ApiRoot());
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    ProcessResult r = nubo(c.args);
    EXPECT_EQ(r.exitCode, c.wantStatus);
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_EQ(r.out.rfind(c.wantOutPrefix, 0), 0U) << r.out;
  }
  EXPECT_TRUE(platform.Requests().empty());
}

// Runs the client as user `uid`, who may have no entry in the user database, with HOME unset when
// `home` is empty and `workingDirectory` as the working directory.
ProcessResult runAsUser(uid_t uid, const std::optional<std::string>& home,
                        const std::filesystem::path& workingDirectory) {
  ProcessOptions options;
  options.executable = "/usr/bin/setpriv";
  const std::string id = std::to_string(uid);
  options.args = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", NUBO_BINARY, "version"};
  options.environment = DefaultEnvironment(workingDirectory);
  options.environment.erase("HOME");
  if (home) {
    options.environment["HOME"] = *home;
  }
  options.workingDirectory = workingDirectory;
  return RunProcess(options);
}

// Without a home folder the configuration, and later the token, must not land in the working
// directory: HOME, else the user database, else a refusal.
TEST(StartUp, HomeFolderFromUserDatabaseElseRefusal) {
  constexpr uid_t kUnknownUser = 54321;
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0 || ::getpwuid(kUnknownUser) != nullptr) {
    GTEST_SKIP() << "needs root, setpriv and a user id without an entry in the user database";
  }
  TempDir work;
  std::filesystem::permissions(work.Path(), std::filesystem::perms::all);
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(".")}) {
    SCOPED_TRACE(home ? "HOME=" + *home : "HOME unset");
    ProcessResult r = runAsUser(kUnknownUser, home, work.Path());
    EXPECT_EQ(r.exitCode, 1) << r.error;
    EXPECT_EQ(r.err, "\nCannot determine the home folder: set HOME\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(work.Path() / ".config"));
  }

  // The user database's folder stands in for HOME; nobody's does not exist, which the client says.
  const struct passwd* nobody = ::getpwnam("nobody");
  if (nobody != nullptr && !std::filesystem::exists(nobody->pw_dir)) {
    ProcessResult r = runAsUser(nobody->pw_uid, std::nullopt, work.Path());
    EXPECT_EQ(r.exitCode, 0) << r.error;
    const std::string wantStart =
        std::string("Cannot create config directory: ") + nobody->pw_dir + "/.config/nubo";
    EXPECT_EQ(r.err.rfind(wantStart, 0), 0U) << r.err;
    EXPECT_FALSE(std::filesystem::exists(work.Path() / ".config"));
  }
}

TEST(CommandLine, VersionPrintsFourLines) {
  NuboRun nubo;
  ProcessResult r = nubo({"version"});
  EXPECT_EQ(r.exitCode, 0);
  std::stringstream lines(r.out);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) {
    got.push_back(line);
  }
  ASSERT_EQ(got.size(), 4U) << r.out;
  EXPECT_EQ(got[0], "nubo CLIent linux/amd64");
  EXPECT_EQ(got[1].substr(0, 20), "Version:            ");
  EXPECT_EQ(got[2].substr(0, 20), "Build time:         ");
  EXPECT_EQ(got[3].substr(0, 20), "Hash:               ");
  EXPECT_EQ(got[3].back(), ' ');
}

TEST(StartUp, FirstRunCreatesPrivateConfiguration) {
  NuboRun nubo;
  ProcessResult r = nubo({"version"});
  EXPECT_EQ(r.err, "");
  struct stat folder {
  }, file{};
  ASSERT_EQ(::stat(nubo.ConfigFile().parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(nubo.ConfigFile().c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700U);
  EXPECT_EQ(file.st_mode & 0777, 0600U);
  const std::string text = ReadFile(nubo.ConfigFile());
  EXPECT_EQ(text.rfind("{\"server_url\":\"", 0), 0U) << text;
  EXPECT_EQ(text.find("auth_token"), std::string::npos);
}

TEST(StartUp, CICDModeTouchesNoFileAndLogsOneLine) {
  NuboRun nubo;
  nubo.SetEnv("NUBO_AUTH", "deploy-token");
  ProcessResult r = nubo({"version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(nubo.Home() / ".config"));
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.rfind("{\"level\":\"debug\",\"time\":\"", 0), 0U) << r.err;
  EXPECT_NE(r.err.find("\",\"message\":\"Running in CI/CD mode\"}\n"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);

  NuboRun emptyToken;
  emptyToken.SetEnv("NUBO_AUTH", "");
  EXPECT_EQ(emptyToken({"version"}).err, "");
  EXPECT_TRUE(std::filesystem::exists(emptyToken.ConfigFile()));
}

// Nothing is written in CI/CD mode, and commands that would name the account (a deploy token knows
// none) refuse before sending anything.
TEST(CICDMode, LogoutAndAccountWideCommandsSendAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    int wantStatus;
    std::string wantOut;
    std::string wantErrAfterLogLine;
  };
  const std::string needsProject =
      "\nNo account is known: name a project with --project, or log in with 'nubo auth login'\n";
  const std::vector<Case> cases = {
      {{"auth", "logout"}, 0, "Logged in through NUBO_AUTH: unset it to log out.\n", ""},
      {{"list"}, 2, "", needsProject},
      {{"volumes", "list"}, 2, "", needsProject},
      {{"footprint"}, 2, "", needsProject},
      {{"balance"}, 2, "", "\nNo account is known: log in with 'nubo auth login'\n"},
  };
  // The built-in API root is not on loopback: whatever the client sends goes through this proxy.
  MockPlatform proxy;
  proxy.AllowUnmatched();
  NuboRun nubo;
  nubo.SetEnv("NUBO_AUTH", "deploy-token");
  nubo.SetEnv("HTTPS_PROXY", proxy.BaseUrl());
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    ProcessResult r = nubo(c.args);
    EXPECT_EQ(r.exitCode, c.wantStatus);
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), c.wantErrAfterLogLine) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(nubo.Home() / ".config"));
  const std::string apiHost = server::ParseUrl(config::kServerEndpoint)->host;
  for (const RecordedRequest& request : proxy.Requests()) {
    EXPECT_EQ(request.target.find(apiHost), std::string::npos) << request.method << " " << request.target;
  }
}

TEST(Completion, PrintsCandidatesWithoutTouchingConfiguration) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"vo"}, "volumes\n"},
      {{""},
       "apply\nauth\nbalance\nbuckets\nconfigs\ndestroy\nexec\nfeedback\nfootprint\nlist\nlogs\nprojects\nps"
       "\n"
       "secrets\nupgrade\nversion\nvolumes\n"},
      {{"volumes", "re"}, "resize\n"},
      {{"s3", ""}, "create\ncredentials\ndestroy\nlist\n"},
      {{"logs", "--f"}, "--follow\n"},
      {{"apply", "-f", ""}, ""},
      {{"balance", ""}, ""},
  };
  NuboRun nubo;
  for (const Case& c : cases) {
    std::vector<std::string> args = c.words;
    args.push_back("--generate-shell-completion");
    ProcessResult r = nubo(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.want) << c.words.front();
  }
  EXPECT_FALSE(std::filesystem::exists(nubo.Home() / ".config"));
}

} // namespace
} // namespace nubo::testing
