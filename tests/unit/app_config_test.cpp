/*
 * Checks how the configuration is found, read, created and written, using real files under a
 * temporary HOME. NewFromConfig works out the folder from the environment, reads config.json or
 * creates it with defaults, and reports trouble to the stream it is given while still returning a
 * configuration. WriteToFile takes the way back and must replace the file as a whole or leave it
 * alone. The folder-choosing functions take plain values, so their tests need no files. The
 * environment belongs to the whole process, so these tests must not run in parallel threads.
 */
#include "config/app_config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/build_settings.h"
#include "support/file_size_limit.h"
#include "support/text_helpers.h"

namespace nubo::config {
namespace {

using nubo::testing::ReadFile;
using nubo::testing::WriteFile;

// The mask drops the file type and keeps the permission bits along with set-user-ID, set-group-ID
// and sticky, so a comparison with 0600 also proves that those three are off.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// HOME pointed at a fresh folder for the test's lifetime.
class ConfigFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the six
    // X characters.
    char pattern[] = "/tmp/nubo-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    const char* old = std::getenv("HOME");
    // Copied into a string before setenv runs, since changing the variable may invalidate the
    // pointer that getenv returned.
    oldHome_ = old == nullptr ? "" : old;
    ::setenv("HOME", home_.c_str(), 1);
    // The folder is HOME's unless these say otherwise.
    ::unsetenv("NUBO_CONFIG_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    // Only the paths are worked out here. The folder itself is not created, because the first-run
    // test needs it to be absent; other tests call makeFolder.
    folder_ = home_ + "/.config/nubo";
    file_ = folder_ + "/config.json";
  }
  void TearDown() override {
    ::setenv("HOME", oldHome_.c_str(), 1);
    // Permissions come first, so that rm can enter and empty the folders even if a test stopped
    // before restoring a mode. The quotes keep the path one word for the shell.
    std::string command = "chmod -R u+rwx '" + home_ + "' && rm -rf '" + home_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  // Two calls, because mkdir creates one level at a time. Neither folder may exist yet, so a test
  // can call this once.
  void makeFolder() {
    ASSERT_EQ(::mkdir((home_ + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  }

  std::string home_, oldHome_, folder_, file_;
  std::ostringstream err_;
};

// A missing file is the normal first start and not an error, so nothing is reported. The empty
// token and account are left out of the new file, and both modes keep other users away from a
// token stored later.
TEST_F(ConfigFileTest, FirstRunCreatesPrivateFolderAndFileWithDefaults) {
  AppConfig config = NewFromConfig(err_).Value();
  EXPECT_EQ(config.ServerUrl, std::string(kServerEndpoint));
  EXPECT_FALSE(config.IsAuthInitialized());
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(ReadFile(file_), "{\"server_url\":\"" + std::string(kServerEndpoint) + "\"}");
  EXPECT_EQ(modeOf(folder_), 0700U);
  EXPECT_EQ(modeOf(file_), 0600U);
}

// A file that can be read is taken as it stands: without "server_url" the root stays empty and is
// not filled with kServerEndpoint. A value of the wrong type costs that one key, so in the row
// with "auth_token":5 the root "u" and the account "a" survive.
TEST_F(ConfigFileTest, ReadingRules) {
  struct Case {
    const char* name;
    const char* text;
    AppConfig want;
    const char* wantErrorPrefix; // empty when nothing is reported
  };
  const std::vector<Case> cases = {
      {"empty object", "{}", {}, ""},
      {"all keys", R"({"server_url":"u","auth_token":"t","account":"a"})", {"u", "t", "a", false}, ""},
      {"extra keys", R"({"server_url":"u","theme":"dark","nested":{"x":[1]}})", {"u", "", "", false}, ""},
      {"trailing text", R"({"auth_token":"t"} and more {)", {"", "t", "", false}, ""},
      {"null values", R"({"server_url":null,"account":"a"})", {"", "", "a", false}, ""},
      {"wrong type keeps the rest",
       R"({"server_url":"u","auth_token":5,"account":"a"})",
       {"u", "", "a", false},
       "Cannot load config file the value of \"auth_token\" is a JSON number, not a string"},
      {"not an object", "[1]", {}, "Cannot load config file cannot read a configuration from a JSON array"},
      {"not JSON", "server_url=x", {}, "Cannot load config file parse error"},
      {"empty file", "", {}, "Cannot load config file "},
  };
  makeFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file_, c.text);
    // A new stream for each case, so that a message from one row cannot satisfy or spoil the next.
    std::ostringstream err;
    AppConfig got = NewFromConfig(err).Value();
    EXPECT_EQ(got.ServerUrl, c.want.ServerUrl);
    EXPECT_EQ(got.AuthToken, c.want.AuthToken);
    EXPECT_EQ(got.Account, c.want.Account);
    if (std::string(c.wantErrorPrefix).empty()) {
      EXPECT_EQ(err.str(), "");
    } else {
      // With a start position of 0, rfind can match at the beginning only, which makes this a
      // prefix test. The parser's own details after the prefix are left open.
      EXPECT_EQ(err.str().rfind(c.wantErrorPrefix, 0), 0U) << err.str();
      EXPECT_EQ(err.str().back() == '\n', false) << "no line break after the message";
    }
    EXPECT_EQ(ReadFile(file_), c.text) << "a file that exists is never rewritten on reading";
  }
}

// Two different failures: a folder can be opened but not read, while mode 0000 already fails on
// opening, and the message names the step. In the first case the built-in root is used. In both,
// writing defaults over the path would destroy what the user has there.
TEST_F(ConfigFileTest, UnreadableFileIsReportedAndNeverOverwritten) {
  makeFolder();
  ASSERT_EQ(::mkdir(file_.c_str(), 0700), 0); // a folder where the file should be
  AppConfig config = NewFromConfig(err_).Value();
  EXPECT_EQ(config.ServerUrl, std::string(kServerEndpoint));
  EXPECT_EQ(err_.str(), "Cannot load config file read " + file_ + ": Is a directory");

  if (::geteuid() != 0) { // root reads whatever the mode says
    ASSERT_EQ(::rmdir(file_.c_str()), 0);
    WriteFile(file_, R"({"auth_token":"keep"})");
    ASSERT_EQ(::chmod(file_.c_str(), 0000), 0);
    std::ostringstream err;
    EXPECT_TRUE(NewFromConfig(err).Ok());
    EXPECT_EQ(err.str(), "Cannot load config file open " + file_ + ": Permission denied");
    // Access has to be restored before ReadFile can look at the content.
    ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
    EXPECT_EQ(ReadFile(file_), R"({"auth_token":"keep"})");
  }
}

// The old text is longer than the new one, so overwriting in place without truncating would leave
// a tail behind. The file also starts with mode 0644, which must be tightened to 0600 and not
// carried over.
TEST_F(ConfigFileTest, WriteReplacesWholeFileWithOwnerOnlyAccess) {
  makeFolder();
  WriteFile(file_, R"({"server_url":"old","auth_token":"a-much-longer-token-than-the-next-one"})");
  ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);

  AppConfig config{"https://api.example/v1", "tok", "", false};
  ASSERT_TRUE(config.WriteToFile(err_).Ok());
  EXPECT_EQ(ReadFile(file_), R"({"server_url":"https://api.example/v1","auth_token":"tok"})");
  EXPECT_EQ(modeOf(file_), 0600U);

  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::system(("test $(ls -A '" + folder_ + "' | wc -l) -eq 1").c_str()), 0);
}

// The new text must land in the file the link points to. Renaming a new file onto the link's own
// path would replace the link and leave the target at {}.
TEST_F(ConfigFileTest, WriteThroughSymlinkKeepsTheLink) {
  makeFolder();
  const std::string target = home_ + "/dotfiles-config.json";
  WriteFile(target, "{}");
  ASSERT_EQ(::symlink(target.c_str(), file_.c_str()), 0);
  ASSERT_TRUE((AppConfig{"u", "t", "a", false}).WriteToFile(err_).Ok());
  EXPECT_EQ(ReadFile(target), R"({"server_url":"u","auth_token":"t","account":"a"})");
  char buffer[512] = {};
  // readlink returns -1 for anything but a symbolic link, so a positive length proves that the
  // link is still there.
  EXPECT_GT(::readlink(file_.c_str(), buffer, sizeof buffer - 1), 0);
}

TEST_F(ConfigFileTest, FailedWriteLeavesTheOldFileAndNoDebris) {
  makeFolder();
  WriteFile(file_, R"({"auth_token":"keep"})");
  util::Status written;
  {
    // Limits file growth for this block only. The limit must be gone before the checks below, and
    // `written` is declared outside so that it outlives the block.
    const testing::NoFileGrowth full;
    written = (AppConfig{"u", "t", "", false}).WriteToFile(err_);
  }

  ASSERT_FALSE(written.Ok());
  // The message names the configuration file itself, the path a user knows.
  EXPECT_EQ(written.Err().Message(), "write " + file_ + ": File too large");
  EXPECT_EQ(ReadFile(file_), R"({"auth_token":"keep"})");
  // ls -A also lists names that start with a dot, so a hidden temporary file would raise the count
  // above 1.
  EXPECT_EQ(std::system(("test $(ls -A '" + folder_ + "' | wc -l) -eq 1").c_str()), 0);
}

// Never the working directory: a token written there could end up in, say, a repository checkout.
TEST(ChooseHomeFolder, AbsoluteHomeElseUserDatabaseElseRefused) {
  // An empty string stands for a value that is not set. A relative path is passed over in the same
  // way: "." with "/home/db" gives "/home/db", and "work" with "db" is refused.
  struct Case {
    const char* name;
    const char* variable;
    const char* userDatabase;
    const char* want; // nullptr when refused
  };
  const std::vector<Case> cases = {
      {"HOME wins", "/home/me", "/home/db", "/home/me"}, {"HOME unset or empty", "", "/home/db", "/home/db"},
      {"relative HOME", ".", "/home/db", "/home/db"},    {"neither", "", "", nullptr},
      {"only relative ones", "work", "db", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::Result<std::string> got = ChooseHomeFolder(c.variable, c.userDatabase);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.Ok());
      EXPECT_TRUE(got.Err().Is(NoHomeFolderError()));
      EXPECT_EQ(got.Err().Message(), "Cannot determine the home folder: set HOME");
    } else {
      ASSERT_TRUE(got.Ok());
      EXPECT_EQ(*got, c.want);
    }
  }
}

// The two variables differ when they are relative: NUBO_CONFIG_DIR gives an error, XDG_CONFIG_HOME
// is skipped. They also differ in use, as "/etc/nubo" is taken unchanged while "/xdg" becomes
// "/xdg/nubo".
TEST(ChooseConfigFolder, VariableElseXdgElseHome) {
  struct Case {
    const char* name;
    const char* configDir;
    const char* xdgConfigHome;
    bool homeKnown;
    const char* want; // the error's text when it starts with no "/"
  };
  const std::vector<Case> cases = {
      {"NUBO_CONFIG_DIR wins", "/etc/nubo", "/xdg", true, "/etc/nubo"},
      {"even without a home", "/etc/nubo", "", false, "/etc/nubo"},
      {"relative NUBO_CONFIG_DIR", "conf", "/xdg", true,
       "NUBO_CONFIG_DIR must be an absolute path, not \"conf\""},
      {"XDG_CONFIG_HOME", "", "/xdg", true, "/xdg/nubo"},
      {"relative XDG_CONFIG_HOME is ignored", "", "xdg", true, "/home/me/.config/nubo"},
      {"neither", "", "", true, "/home/me/.config/nubo"},
      {"no home", "", "", false, "Cannot determine the home folder: set HOME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The home folder is passed as a result that may hold an error, and that error counts only if
    // neither variable settles the matter.
    const util::Result<std::string> home =
        c.homeKnown ? util::Result<std::string>("/home/me") : util::Result<std::string>(NoHomeFolderError());
    util::Result<std::string> got = ChooseConfigFolder(c.configDir, c.xdgConfigHome, home);
    if (c.want[0] == '/') {
      ASSERT_TRUE(got.Ok()) << got.Err().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.Ok());
      EXPECT_EQ(got.Err().Message(), c.want);
    }
  }
}

TEST_F(ConfigFileTest, NewFromConfigRecordsTheFileAndNeverStoresTheOverride) {
  AppConfig config = NewFromConfig(err_).Value();
  EXPECT_EQ(config.FilePath, file_);
  // The override changes what ApiRoot returns for this run, while the saved file keeps the root
  // from ServerUrl.
  config.ServerUrlOverride = "http://127.0.0.1:9/v1";
  config.AuthToken = "t";
  EXPECT_EQ(config.ApiRoot(), "http://127.0.0.1:9/v1");
  ASSERT_TRUE(config.WriteToFile(err_).Ok());
  EXPECT_EQ(ReadFile(file_),
            "{\"server_url\":\"" + std::string(kServerEndpoint) + "\",\"auth_token\":\"t\"}");
}

// A plain file named .config makes it impossible to create the folder below it. The caller still
// gets a configuration with the built-in root.
TEST_F(ConfigFileTest, UncreatableFolderIsReported) {
  WriteFile(home_ + "/.config", "a file, not a folder");
  std::ostringstream err;
  AppConfig config = NewFromConfig(err).Value();
  EXPECT_EQ(config.ServerUrl, std::string(kServerEndpoint));
  const std::string text = err.str();
  // The path is looked up once for the read and once for the write of the defaults.
  const std::string folderError = "Cannot create config directory: " + folder_;
  // The two folder messages follow each other without a separator, and the cause after the prefix
  // is left open.
  EXPECT_EQ(
      text.rfind(folderError + folderError + "Cannot create configuration file from default settings ", 0),
      0U)
      << text;
  EXPECT_EQ(text.back(), '\n');
}

// The root is written even when it is empty, unlike the token and the account. The flag set to
// true in the first case leaves no trace in the text.
TEST(EncodeAppConfig, LeavesOutEmptyTokenAndAccount) {
  EXPECT_EQ(EncodeAppConfig(AppConfig{"u", "", "", true}), R"({"server_url":"u"})");
  EXPECT_EQ(EncodeAppConfig(AppConfig{"", "t", "a", false}),
            R"({"server_url":"","auth_token":"t","account":"a"})");
  EXPECT_EQ(EncodeAppConfig(AppConfig{"a\"b", "", "", false}), R"({"server_url":"a\"b"})");
}

TEST(CICDMode, TokenFromEnvironmentAndBuiltInRoot) {
  ::setenv("NUBO_AUTH", "", 1);
  // A variable that is set but empty counts as no token.
  EXPECT_FALSE(IsCICDRun());
  ::setenv("NUBO_AUTH", "deploy-token", 1);
  EXPECT_TRUE(IsCICDRun());
  // The token is taken from the environment here, and the checks run after the variable is
  // removed, so the configuration must hold its own copy.
  AppConfig config = NewFromEnv();
  ::unsetenv("NUBO_AUTH");
  EXPECT_EQ(config.ServerUrl, std::string(kServerEndpoint));
  EXPECT_EQ(config.AuthToken, "deploy-token");
  EXPECT_EQ(config.Account, "");
  EXPECT_TRUE(config.IsCICDRun);
}

} // namespace
} // namespace nubo::config
