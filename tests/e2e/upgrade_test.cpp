// The new-version notice and the self-upgrade, run as a client whose release location is
// http://releases.nubo.test, reached through the mock standing in as the environment's HTTP proxy.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/build_settings.h"
#include "support/mock_platform.h"
#include "support/process_runner.h"
#include "support/scripted_server.h"
#include "support/spinner_output.h"
#include "support/temp_dir.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kChannel = "http://releases.nubo.test";
const std::string kArchiveName = "nubo-cli-linux-amd64.tar.gz";
// The test client's build time is 2025-11-13T09:43:20.
constexpr const char* kTenMinutesLater = "2025-11-13T09:53:20";
constexpr const char* kSixteenMinutesLater = "2025-11-13T09:59:20";

// The rows end with the space that PrintRowWithWidth leaves after its last cell.
const std::string kVersionOutput = "nubo CLIent linux/amd64\n"
                                   "Version:            v0.17.0 \n"
                                   "Build time:         2025-11-13T09:43:20 \n"
                                   "Hash:               3a13664 \n";
const std::string kChangelog = std::string(config::kDocsBase) + "/reference/cli-changelog";
const std::string kGettingStarted = std::string(config::kDocsBase) + "/getting-started/";
const std::string kNotice =
    "\nA new nubo CLI version is available. More information about it is available at " + kChangelog +
    "\nPlease update as soon as possible by running `nubo upgrade`\n";
const std::string kNothingToDo = "You are already running the latest version. Nothing to do.\n";
const std::string kUnauthenticated = "Cannot perform this action.\nYou need to login first, please run the "
                                     "following command:\n\tnubo auth login\n";
// What the installed build prints: proof that the new executable runs.
const std::string kNewBuildOutput = "nubo v0.18.0 from the test archive\n";

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Which file a path names and how large it is: replacing or rewriting the file changes it.
struct FileIdentity {
  ino_t inode = 0;
  off_t size = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  friend std::ostream& operator<<(std::ostream& out, const FileIdentity& id) {
    return out << "inode " << id.inode << ", " << id.size << " bytes";
  }
};

FileIdentity identity(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return FileIdentity{info.st_ino, info.st_size};
}

// A release archive holding `file` (an executable script printing kNewBuildOutput), and its
// sha256sum listing.
struct Release {
  std::string archive;
  std::string listing;
};

Release makeRelease(const std::string& file = "nubo", fs::perms mode = fs::perms(0755)) {
  TempDir dir;
  {
    std::ofstream script(dir.Path() / file);
    script << "#!/bin/sh\nprintf '" << kNewBuildOutput.substr(0, kNewBuildOutput.size() - 1) << "\\n'\n";
  }
  fs::permissions(dir.Path() / file, mode);
  const ProcessResult packed = RunTool("/bin/tar", {"-czf", kArchiveName, file}, dir.Path());
  EXPECT_EQ(packed.exitCode, 0) << packed.err;
  const ProcessResult summed = RunTool("/usr/bin/sha256sum", {kArchiveName}, dir.Path());
  EXPECT_EQ(summed.exitCode, 0) << summed.err;
  return Release{ReadFile(dir.Path() / kArchiveName), summed.out};
}

MockResponse descriptor(const std::string& buildTime) {
  return MockResponse::Json(200,
                            Json{{"version", "v0.18.0"}, {"commit", "b4c1d2e"}, {"build_time", buildTime}});
}

MockResponse bytes(int status, std::string body, std::string contentType) {
  MockResponse response;
  response.status = status;
  response.body = std::move(body);
  response.contentType = std::move(contentType);
  return response;
}

// The release location, served by a mock that the client reaches as its HTTP proxy.
struct ReleaseHost {
  MockPlatform mock;

  void Publish(const std::string& buildTime) {
    mock.On("GET", kChannel + "/latest.json",
            [buildTime](const RecordedRequest&) { return descriptor(buildTime); });
  }
  void Serve(const std::string& file, MockResponse response) {
    mock.On("GET", kChannel + "/" + file, [response](const RecordedRequest&) { return response; });
  }
  void ServeRelease(const Release& release) {
    Serve(kArchiveName, bytes(200, release.archive, "application/gzip"));
    Serve(kArchiveName + ".sha256", bytes(200, release.listing, "text/plain"));
  }
  std::size_t ArchiveHits() const { return mock.Hits("GET", kChannel + "/" + kArchiveName); }
};

// The test client with HOME, its installation folder and TMPDIR each in a fresh temporary folder.
class Client {
public:
  explicit Client(const std::string& proxyUrl) {
    environment_ = DefaultEnvironment(home_.Path());
    environment_["http_proxy"] = proxyUrl;
    environment_["TMPDIR"] = tmp_.Path().string();
    // A link, not a copy, of the large debug executable: an upgrade renames over the link and never
    // writes into the file itself.
    std::error_code linkError;
    fs::create_hard_link(NUBO_RELEASE_TEST_CLIENT, Executable(), linkError);
    if (linkError) {
      fs::copy_file(NUBO_RELEASE_TEST_CLIENT, Executable());
    }
  }

  fs::path Executable() const { return install_.Path() / "nubo"; }
  const fs::path& InstallDir() const { return install_.Path(); }
  const fs::path& Home() const { return home_.Path(); }
  const fs::path& Tmp() const { return tmp_.Path(); }
  void SetEnv(const std::string& name, const std::string& value) { environment_[name] = value; }

  // Runs `executable` (the installed client unless given) in HOME.
  ProcessResult operator()(std::vector<std::string> args, std::optional<std::string> executable = {}) const {
    ProcessOptions options;
    options.executable = executable.value_or(Executable().string());
    options.args = std::move(args);
    options.environment = environment_;
    options.workingDirectory = home_.Path();
    return RunProcess(options);
  }

private:
  TempDir home_;
  TempDir install_;
  TempDir tmp_;
  std::map<std::string, std::string> environment_;
};

TEST(NewVersionNotice, FollowsEveryCommandOnlyWhenABuildIsPublishedMoreThanFifteenMinutesLater) {
  struct Case {
    const char* name;
    const char* buildTime;
    std::vector<std::string> args;
    bool cicd;
    std::string wantOut;
    std::string wantErr;
    int wantStatus;
  };
  const std::vector<Case> cases = {
      {"10 minutes later", kTenMinutesLater, {"version"}, false, kVersionOutput, "", 0},
      {"16 minutes later", kSixteenMinutesLater, {"version"}, false, kVersionOutput + kNotice, "", 0},
      {"after a failed command",
       kSixteenMinutesLater,
       {"projects", "list"},
       false,
       kNotice,
       kUnauthenticated + "\nCannot perform command: not authenticated\n",
       1},
      {"after an unknown command",
       kSixteenMinutesLater,
       {"frobnicate"},
       false,
       kNotice,
       "nubo: unknown command 'frobnicate'\n\nRun 'nubo --help' for more information\n",
       2},
      {"in CI/CD mode", kSixteenMinutesLater, {"version"}, true, kVersionOutput + kNotice, "", 0},
      {"malformed build time", "16 minutes after", {"version"}, false, kVersionOutput, "", 0},
      {"zoned build time", "2025-11-14T09:43:20Z", {"version"}, false, kVersionOutput, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseHost host;
    host.Publish(c.buildTime);
    Client nubo(host.mock.BaseUrl());
    if (c.cicd) {
      nubo.SetEnv("NUBO_AUTH", "deploy-token");
    }
    const ProcessResult r = nubo(c.args);
    EXPECT_EQ(r.out, c.wantOut);
    if (c.cicd) {
      EXPECT_TRUE(r.err.starts_with(R"({"level":"debug",)")) << r.err;
    } else {
      EXPECT_EQ(r.err, c.wantErr);
    }
    EXPECT_EQ(r.exitCode, c.wantStatus);
    EXPECT_EQ(host.mock.Hits("GET", kChannel + "/latest.json"), 1U);
  }
}

// A switched-off notifier sends no release request at all; --json keeps standard output to the
// document even when a newer build is published.
TEST(NewVersionNotice, SwitchedOffOrLeftOutOfJson) {
  const struct {
    const char* name;
    std::map<std::string, std::string> environment;
    std::vector<std::string> args;
    bool notice;
    std::size_t requests;
  } cases[] = {
      {"notifier off", {{"NUBO_NO_UPDATE_NOTIFIER", "1"}}, {"version"}, false, 0},
      {"empty value leaves it on", {{"NUBO_NO_UPDATE_NOTIFIER", ""}}, {"version"}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseHost host;
    host.Publish(kSixteenMinutesLater);
    Client nubo(host.mock.BaseUrl());
    for (const auto& [name, value] : c.environment) {
      nubo.SetEnv(name, value);
    }
    const ProcessResult r = nubo(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Contains(r.out, kNotice), c.notice) << r.out;
    EXPECT_EQ(host.mock.Hits("GET", kChannel + "/latest.json"), c.requests);
  }
}

// The notice stays silent when the release location cannot be reached; the upgrade says why.
TEST(UnreachableReleaseHost, SilentNoticeButAFailedUpgrade) {
  std::string refusingUrl;
  {
    MockPlatform gone;
    refusingUrl = gone.BaseUrl(); // nothing listens there once it is gone
  }
  // Reads the request and never answers; ends when the client gives up and closes.
  ScriptedServer silent([](ScriptedServer::Connection& connection) {
    while (!connection.ReadRequest().empty()) {
    }
  });
  const std::string cannotReach =
      "Cannot upgrade: the release location could not be reached: GET " + kChannel + "/latest.json: ";
  const struct {
    const char* name;
    std::string proxy;
    std::string wantUpgradeErr;
  } cases[] = {
      {"refused", refusingUrl,
       cannotReach + "connect to proxy: dial tcp " + refusingUrl.substr(7) + ": connection refused\n"},
      {"silent", silent.BaseUrl(), cannotReach + "no response within 300ms\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client nubo(c.proxy);
    nubo.SetEnv("NUBO_HTTP_TIMEOUT", "300ms");
    const ProcessResult version = nubo({"version"});
    EXPECT_EQ(version.out, kVersionOutput);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.exitCode, 0);

    const ProcessResult upgrade = nubo({"upgrade"});
    EXPECT_EQ(upgrade.out, "");
    EXPECT_EQ(upgrade.err, c.wantUpgradeErr);
    EXPECT_EQ(upgrade.exitCode, 1);
  }
}

TEST(Upgrade, DoesNothingWithoutForceUnlessANewerBuildIsPublished) {
  for (const char* buildTime : {kTenMinutesLater, "16 minutes after", "2025-11-14T09:43:20Z"}) {
    SCOPED_TRACE(buildTime);
    ReleaseHost host;
    host.Publish(buildTime);
    Client nubo(host.mock.BaseUrl());
    const ProcessResult r = nubo({"upgrade"});
    EXPECT_EQ(r.out, kNothingToDo);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(host.ArchiveHits(), 0U);
  }
}

TEST(Upgrade, InstallsTheVerifiedBuildOverTheRunningExecutableAndLeavesNothingBehind) {
  const Release release = makeRelease();
  struct Case {
    const char* buildTime;
    std::vector<std::string> args;
  };
  for (const Case& c :
       {Case{kTenMinutesLater, {"upgrade", "--force"}}, Case{kSixteenMinutesLater, {"upgrade"}}}) {
    SCOPED_TRACE(c.buildTime);
    ReleaseHost host;
    host.Publish(c.buildTime);
    host.ServeRelease(release);
    Client nubo(host.mock.BaseUrl());

    const ProcessResult r = nubo(c.args);
    EXPECT_EQ(Settled(r.out), "Downloading latest version    successful\n"
                              "Installing latest version...\n"
                              "Successfully installed nubo CLI version v0.18.0!\n\n"
                              "More info at: " +
                                  kChangelog + "/\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);

    const ProcessResult installed = nubo({"version"});
    EXPECT_EQ(installed.out, kNewBuildOutput);
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_EQ(entries(nubo.InstallDir()), std::vector<std::string>{"nubo"});
    EXPECT_EQ(entries(nubo.Home()), std::vector<std::string>{".config"});
    EXPECT_TRUE(fs::is_empty(nubo.Tmp()));
  }
}

// An archive may say setuid and writable by all (tar restores that for root): the client is installed
// 0755 all the same. Folders a killed run left are removed; one a run may still be using stays.
TEST(Upgrade, InstalledWithItsOwnModeAfterClearingWhatAKilledRunLeft) {
  const Release release = makeRelease("nubo", fs::perms(06777));
  ReleaseHost host;
  host.Publish(kSixteenMinutesLater);
  host.ServeRelease(release);
  Client nubo(host.mock.BaseUrl());
  const auto leave = [](const fs::path& folder, std::chrono::minutes age) {
    fs::create_directory(folder);
    WriteFile(folder / "nubo", "partial");
    fs::last_write_time(folder, fs::file_time_type::clock::now() - age);
  };
  leave(nubo.InstallDir() / ".nubo-upgrade-a1b2c3", std::chrono::minutes(11));
  leave(nubo.Tmp() / "nubo-upgrade-d4e5f6", std::chrono::minutes(11));
  leave(nubo.Tmp() / "nubo-upgrade-g7h8i9", std::chrono::minutes(1));

  const ProcessResult r = nubo({"upgrade"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(nubo({"version"}).out, kNewBuildOutput);
  EXPECT_EQ(fs::status(nubo.Executable()).permissions(), fs::perms(0755));
  EXPECT_EQ(entries(nubo.InstallDir()), std::vector<std::string>{"nubo"});
  EXPECT_EQ(entries(nubo.Tmp()), std::vector<std::string>{"nubo-upgrade-g7h8i9"});
}

TEST(Upgrade, RefusesAnUnverifiedOrBrokenDownloadAndKeepsTheInstalledClient) {
  const Release release = makeRelease();
  const Release withoutExecutable = makeRelease("README");
  const std::string otherDigest(64, '0');
  const std::string downloadFailed = "Downloading latest version    failed\n"
                                     "Please upgrade following the instructions at " +
                                     kGettingStarted + "\n";
  const std::string checksumError =
      "Cannot upgrade: the downloaded archive does not match its published checksum\n";
  // An archive that is not gzip, with a listing that matches it: only tar can tell.
  const std::string garbage = "<html><body>Service Unavailable</body></html>\n";
  const Release garbageRelease{garbage, ""};
  struct Case {
    const char* name;
    MockResponse archive;
    MockResponse listing;
    std::string wantOut;
    std::string wantErr;
  };
  const std::vector<Case> cases = {
      {"an error page instead of the archive",
       bytes(404, "<html><body>Not Found</body></html>\n", "text/html"),
       bytes(200, release.listing, "text/plain"), downloadFailed,
       "Cannot upgrade: an error occurred downloading the latest version received response 404 from "
       "server\n"},
      {"no published checksum", bytes(200, release.archive, "application/gzip"),
       bytes(404, "Not Found\n", "text/plain"), downloadFailed,
       "Cannot upgrade: an error occurred downloading the latest version received response 404 from "
       "server\n"},
      {"a wrong checksum", bytes(200, release.archive, "application/gzip"),
       bytes(200, otherDigest + "  " + kArchiveName + "\n", "text/plain"), downloadFailed, checksumError},
      {"a checksum of another file", bytes(200, release.archive, "application/gzip"),
       bytes(200, release.listing.substr(0, 64) + "  nubo-cli-darwin-arm64.tar.gz\n", "text/plain"),
       downloadFailed, checksumError},
      {"a verified archive tar cannot read", bytes(200, garbage, "text/html"), MockResponse{},
       "Downloading latest version    successful\nInstalling latest version...\n",
       "Cannot upgrade: an error occurred installing the latest version exit status 2\n"},
      {"a verified archive without the executable", bytes(200, withoutExecutable.archive, "application/gzip"),
       bytes(200, withoutExecutable.listing, "text/plain"),
       "Downloading latest version    successful\nInstalling latest version...\n",
       "Cannot upgrade: an error occurred installing the latest version the archive holds no executable "
       "nubo\n"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (c.archive.body == garbage) {
      const ProcessResult summed = [&] {
        TempDir dir;
        std::ofstream(dir.Path() / kArchiveName, std::ios::binary) << garbage;
        return RunTool("/usr/bin/sha256sum", {kArchiveName}, dir.Path());
      }();
      c.listing = bytes(200, summed.out, "text/plain");
    }
    ReleaseHost host;
    host.Publish(kSixteenMinutesLater);
    host.Serve(kArchiveName, c.archive);
    host.Serve(kArchiveName + ".sha256", c.listing);
    Client nubo(host.mock.BaseUrl());
    const FileIdentity before = identity(nubo.Executable());

    const ProcessResult r = nubo({"upgrade"});
    EXPECT_EQ(Settled(r.out), c.wantOut); // and no notice after an upgrade
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(identity(nubo.Executable()), before) << "the installed client was changed";
    EXPECT_EQ(entries(nubo.InstallDir()), std::vector<std::string>{"nubo"});
    EXPECT_EQ(entries(nubo.Home()), std::vector<std::string>{".config"});
    EXPECT_TRUE(fs::is_empty(nubo.Tmp()));
  }
}

TEST(Upgrade, FromAReadOnlyInstallationFolderAsksForSudoAndDownloadsNothing) {
  ReleaseHost host;
  host.Publish(kSixteenMinutesLater);
  host.ServeRelease(makeRelease());
  Client nubo(host.mock.BaseUrl());
  const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(nubo.InstallDir(), readOnly);

  ProcessResult r;
  if (::geteuid() == 0) {
    // Permissions do not bind root: run as nobody, with HOME and TMPDIR open to it.
    fs::permissions(nubo.Home(), fs::perms::all);
    fs::permissions(nubo.Tmp(), fs::perms::all);
    r = nubo({"--reuid=65534", "--regid=65534", "--clear-groups", "--", nubo.Executable().string(), "upgrade",
              "--force"},
             "/usr/bin/setpriv");
  } else {
    r = nubo({"upgrade", "--force"});
  }
  EXPECT_EQ(r.out, "Please try running `sudo nubo upgrade`\n");
  EXPECT_EQ(r.err, "Cannot upgrade: the current installation path " + nubo.InstallDir().string() +
                       " is not writable for your user.\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(host.ArchiveHits(), 0U);
  EXPECT_EQ(entries(nubo.InstallDir()), std::vector<std::string>{"nubo"});
  fs::permissions(nubo.InstallDir(), fs::perms::owner_all);
}

} // namespace
} // namespace nubo::testing
