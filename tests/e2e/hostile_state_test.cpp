// The real executable with a hostile or broken home: a configuration file that is no plain file, one
// that cannot be read, a full disk, many logins at once, and output files that cannot be written.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kUnauthenticated = "Cannot perform this action.\nYou need to login first, please run "
                                         "the following command:\n\tnubo auth login\n\n"
                                         "Cannot perform command: not authenticated\n";
constexpr const char* kLoginInput = "me@example.com\ns3cret\n";

// Whatever a write may have left beside the configuration file.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != "config.json") {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

// Logs in as "me@example.com" and answers the token check; the token handed out is the one the
// password asks for ("pw-N" gets "tok-N"), so concurrent logins each write their own.
struct LoginPlatform {
  MockPlatform mock;
  LoginPlatform() {
    mock.On("POST", "/v1/login", [](const RecordedRequest& request) {
      const std::string password = request.JsonBody().value("password", "");
      const std::string token = password.starts_with("pw-") ? "tok-" + password.substr(3) : "tok-1";
      return MockResponse::Json(200,
                                MockPlatform::Envelope(200, Json{{"account", "acc-1"},
                                                                 {"token", token},
                                                                 {"user_name", "Ada"},
                                                                 {"must_complete_onboarding", false},
                                                                 {"must_change_password_after_login", false},
                                                                 {"billing_plan", "pro"}}));
    });
    mock.AcceptAnyToken();
    mock.AllowUnmatched();
  }
};

TEST(HostileConfig, NotAPlainFileIsReportedAndNeverHangs) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string wantErr;
  };
  const std::vector<Case> cases = {
      {"a directory", [](const fs::path& p) { fs::create_directory(p); },
       "Cannot load config file read {}: Is a directory"},
      // Opening a FIFO for reading waits for a writer that never comes.
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Cannot load config file open {}: not a regular file"},
      {"a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "Cannot load config file open {}: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginPlatform platform;
    NuboRun nubo;
    fs::create_directories(nubo.ConfigFile().parent_path());
    c.make(nubo.ConfigFile());
    const fs::file_type type = fs::symlink_status(nubo.ConfigFile()).type();
    std::string wantErr = c.wantErr;
    wantErr.replace(wantErr.find("{}"), 2, nubo.ConfigFile().string());

    const ProcessResult r = nubo({"ls"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, wantErr + kUnauthenticated);
    EXPECT_EQ(fs::symlink_status(nubo.ConfigFile()).type(), type); // left alone
  }
}

TEST(HostileConfig, WritingIntoADirectoryFailsCleanly) {
  NuboRun nubo;
  fs::create_directories(nubo.ConfigFile());
  const ProcessResult r = nubo({"auth", "logout"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cannot load config file read " + nubo.ConfigFile().string() +
                       ": Is a directoryCannot save authentication token to configuration file: rename " +
                       nubo.ConfigFile().string() + ": Is a directory\n");
  EXPECT_TRUE(fs::is_directory(nubo.ConfigFile()));
  EXPECT_EQ(leftovers(nubo.ConfigFile().parent_path()), std::vector<std::string>{});
}

// A link the user placed in their private folder is followed, so a linked configuration stays linked.
// Any other link is read through, but a write replaces the link itself: whoever placed it chooses no
// file for the client to overwrite.
TEST(HostileConfig, WritesFollowOnlyTheUsersOwnSymbolicLinks) {
  LoginPlatform platform;
  struct Case {
    std::string name;
    bool targetExists;
    bool openFolder;   // group and others may write to the configuration folder
    bool strangerLink; // the link belongs to another user (only root can make one)
    bool followed;
  };
  const std::vector<Case> cases = {
      {"the user's own link", true, false, false, true},
      {"a link in a folder others may write to", true, true, false, false},
      {"a dangling link in a folder others may write to", false, true, false, false},
      {"another user's link", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.strangerLink && ::geteuid() != 0) {
      continue; // only root can give a link away
    }
    NuboRun nubo;
    const fs::path folder = nubo.ConfigFile().parent_path();
    const fs::path elsewhere = nubo.Home() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(folder);
    const fs::path target = elsewhere / "chosen";
    const std::string original = Json{{"server_url", platform.mock.ApiRoot()}, {"auth_token", "old"}}.dump();
    if (c.targetExists) {
      WriteFile(target, original);
    } else {
      WriteFile(nubo.Home() / "seed.json", original);
    }
    fs::create_symlink(target, nubo.ConfigFile());
    if (c.openFolder) {
      fs::permissions(folder, fs::perms::all);
    }
    if (c.strangerLink) {
      ASSERT_EQ(::lchown(nubo.ConfigFile().c_str(), 65534, 65534), 0);
    }

    if (!c.targetExists) {
      // Nothing to read: the defaults are written where the link was, not where it pointed.
      const ProcessResult first = nubo({"auth", "login", "--help"});
      EXPECT_EQ(first.exitCode, 0) << first.err;
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
      EXPECT_EQ(fs::symlink_status(nubo.ConfigFile()).type(), fs::file_type::regular);
      fs::copy_file(nubo.Home() / "seed.json", nubo.ConfigFile(), fs::copy_options::overwrite_existing);
    }
    const ProcessResult login = nubo({"auth", "login"}, kLoginInput);
    EXPECT_EQ(login.exitCode, 0) << login.err;
    const fs::path written = c.followed ? target : nubo.ConfigFile();
    EXPECT_EQ(fs::symlink_status(written).type(), fs::file_type::regular);
    EXPECT_EQ(fs::status(written).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Json::parse(ReadFile(written))["auth_token"], "tok-1");
    if (c.followed) {
      EXPECT_TRUE(fs::is_symlink(nubo.ConfigFile()));
    } else if (c.targetExists) {
      EXPECT_EQ(ReadFile(target), original);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    EXPECT_EQ(leftovers(elsewhere),
              c.targetExists ? std::vector<std::string>{"chosen"} : std::vector<std::string>{});
  }
}

TEST(HostileConfig, UnreadableFileIsKept) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "file modes do not stop root from reading; the FIFO case covers an unopenable file";
  }
  LoginPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  fs::permissions(nubo.ConfigFile(), fs::perms::none);
  const ProcessResult r = nubo({"ls"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cannot load config file open " + nubo.ConfigFile().string() + ": Permission denied" +
                       kUnauthenticated);
  fs::permissions(nubo.ConfigFile(), fs::perms::owner_read);
  EXPECT_EQ(Json::parse(ReadFile(nubo.ConfigFile()))["auth_token"], "tok");
}

// Twenty logins at once: the file always parses and holds one of the logins, whole.
TEST(HostileConfig, ConcurrentLoginsLeaveOneWholeFile) {
  constexpr int kLogins = 20;
  LoginPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot());
  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < kLogins; ++i) {
    runs.push_back(std::async(std::launch::async, [&nubo, i] {
      return nubo({"auth", "login"}, "me@example.com\npw-" + std::to_string(i) + "\n");
    }));
  }
  std::set<std::string> written;
  for (int i = 0; i < kLogins; ++i) {
    const ProcessResult r = runs[static_cast<std::size_t>(i)].get();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Contains(r.err, "Cannot load config file")) << r.err; // no reader saw a partial file
    written.insert("tok-" + std::to_string(i));
  }
  const Json config = Json::parse(ReadFile(nubo.ConfigFile()), nullptr, false);
  ASSERT_FALSE(config.is_discarded()) << ReadFile(nubo.ConfigFile());
  EXPECT_EQ(config["server_url"], platform.mock.ApiRoot());
  EXPECT_TRUE(written.contains(config.value("auth_token", ""))) << config.dump();
  EXPECT_EQ(config["account"], "acc-1");
  EXPECT_EQ(leftovers(nubo.ConfigFile().parent_path()), std::vector<std::string>{});
}

// A small tmpfs, filled up, in a mount namespace of the run's own: needs the right to mount.
TEST(HostileConfig, FullDiskKeepsTheOldFileAndLeavesNoPartialOutput) {
  LoginPlatform platform;
  platform.mock.On("POST", "/v1/tokens/deploy", [](const RecordedRequest&) {
    return MockResponse::Json(201,
                              MockPlatform::Envelope(201, Json{{"id", "t-1"}, {"token", "s3cr3t-token"}}));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "old", "acc-1");
  const std::string original = ReadFile(nubo.ConfigFile());
  const fs::path folder = nubo.ConfigFile().parent_path();
  const std::string script = R"(
    folder="$1"; nubo="$2"
    cp "$folder/config.json" "$HOME/saved.json"
    mount -t tmpfs -o size=16k tmpfs "$folder" 2>/dev/null || exit 77
    cp "$HOME/saved.json" "$folder/config.json"
    head -c 1048576 /dev/zero > "$folder/fill" 2>/dev/null
    "$nubo" auth login; echo "login=$?"
    "$nubo" auth tokens create -o "$folder/token"; echo "token=$?"
    echo "[$(cat "$folder/config.json")]"; ls -A "$folder"
  )";
  ProcessOptions options;
  options.executable = "/usr/bin/unshare";
  options.args = {"-m", "/bin/sh", "-c", script, "sh", folder.string(), NUBO_BINARY};
  options.environment = DefaultEnvironment(nubo.Home());
  options.workingDirectory = nubo.Home();
  options.standardInput = kLoginInput;
  const ProcessResult r = RunProcess(options);
  if (!r.error.empty() || r.exitCode == 77 || Contains(r.err, "unshare: ")) {
    GTEST_SKIP() << "cannot mount a small file system here: " << r.error << r.err;
  }
  EXPECT_TRUE(Contains(r.out, "login=1\n")) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "Cannot save authentication token to configuration file: write " +
                                  (folder / "config.json").string() + ": No space left on device\n"))
      << r.err;
  EXPECT_TRUE(Contains(r.out, "token=1\n")) << r.out;
  EXPECT_TRUE(Contains(r.err, "Cannot save token to output file: write " + (folder / "token").string() +
                                  ": no space left on device\n"))
      << r.err;
  EXPECT_TRUE(Contains(r.out, "[" + original + "]\nconfig.json\nfill\n")) << r.out; // nothing else left
}

TEST(HostileOutputFile, UnwritablePlacesShowTheKeysAndFail) {
  LoginPlatform platform;
  platform.mock.On("GET", "/v1/buckets/name/my-bucket/credentials", [](const RecordedRequest&) {
    return MockResponse::Json(200,
                              MockPlatform::Envelope(200, Json{{"AccessKey", "AK"}, {"SecretKey", "SK"}}));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  const fs::path folder = nubo.Home() / "folder";
  fs::create_directory(folder);
  struct Case {
    fs::path target;
    std::string why;
  };
  for (const Case& c : {Case{nubo.Home() / "missing" / "keys", "no such file or directory"},
                        Case{folder, "is a directory"}, Case{"/dev/full", "not a regular file"}}) {
    SCOPED_TRACE(c.target.string());
    const ProcessResult r = nubo({"buckets", "credentials", "-o", c.target.string(), "my-bucket"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with("Cannot save your credentials to the specified file: open " +
                                  c.target.string() + ": " + c.why))
        << r.err;
    EXPECT_TRUE(Contains(r.out, "AK")) << r.out; // shown, since the file has not got them
  }
  EXPECT_TRUE(fs::is_empty(folder));
}

} // namespace
} // namespace nubo::testing
