// The new-version notice and the self-upgrade, run as a client whose release location is
// http://releases.nubo.test, reached through the mock standing in as the environment's HTTP proxy.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/build_settings.h"
#include "support/file_state.h"
#include "support/mock_platform.h"
#include "support/process_runner.h"
#include "support/proxy_server.h"
#include "support/release_files.h"
#include "support/scripted_server.h"
#include "support/spinner_output.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/text_helpers.h"
#include "support/tls_server.h"
#include "util/signing.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kChannel = "http://releases.nubo.test";
const std::string& kArchiveName = kReleaseArchiveName;
const std::string& kManifestName = kReleaseManifestName;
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

// A release archive and its sha256sum listing.
struct Release {
  std::string archive;
  std::string listing;
};

// The archive of what `fill` puts in a fresh folder (`members` name it for tar), and its listing.
Release packRelease(const std::function<void(const fs::path&)>& fill, std::vector<std::string> members) {
  std::string archive = PackArchive(fill, std::move(members));
  std::string listing = util::Sha256Hex(archive) + "  " + kArchiveName + "\n";
  return Release{std::move(archive), std::move(listing)};
}

void writeScript(const fs::path& path, fs::perms mode) {
  WriteExecutableScript(path, kNewBuildOutput.substr(0, kNewBuildOutput.size() - 1), mode);
}

// A release archive holding `file`, an executable script printing kNewBuildOutput.
Release makeRelease(const std::string& file = "nubo", fs::perms mode = fs::perms(0755)) {
  return packRelease([&](const fs::path& dir) { writeScript(dir / file, mode); }, {file});
}

std::string signature(const std::string& text) { return SignatureOf(NUBO_TEST_RELEASE_KEY, text); }

MockResponse descriptor(const std::string& buildTime, const std::string& version = "v0.18.0") {
  return MockResponse::Json(200,
                            Json{{"version", version}, {"commit", "b4c1d2e"}, {"build_time", buildTime}});
}

MockResponse bytes(int status, std::string body, std::string contentType) {
  MockResponse response;
  response.status = status;
  response.body = std::move(body);
  response.contentType = std::move(contentType);
  return response;
}

MockResponse text(std::string body) { return bytes(200, std::move(body), "text/plain"); }

// The release location, served by a mock that the client reaches as its HTTP proxy.
struct ReleaseHost {
  MockPlatform mock;
  std::string buildTime;

  void Publish(const std::string& time, const std::string& version = "v0.18.0") {
    buildTime = time;
    mock.On("GET", kChannel + "/latest.json",
            [time, version](const RecordedRequest&) { return descriptor(time, version); });
  }
  void Serve(const std::string& file, MockResponse response) {
    mock.On("GET", kChannel + "/" + file, [response](const RecordedRequest&) { return response; });
  }
  // The archive, its listing, and a manifest for the published build signed with the tests' key.
  void ServeRelease(const Release& release, const std::string& version = "v0.18.0") {
    Serve(kArchiveName, bytes(200, release.archive, "application/gzip"));
    Serve(kArchiveName + ".sha256", text(release.listing));
    ServeManifest(ReleaseManifestOf(release.archive, version, buildTime));
  }
  void ServeManifest(const std::string& manifest) { ServeManifest(manifest, signature(manifest)); }
  void ServeManifest(const std::string& manifest, const std::string& signatureText) {
    Serve(kManifestName, bytes(200, manifest, "application/json"));
    Serve(kManifestName + ".sig", text(signatureText));
  }
  std::size_t ArchiveHits() const { return mock.Hits("GET", kChannel + "/" + kArchiveName); }
};

// The test client with HOME, its installation folder and TMPDIR each in a fresh temporary folder.
class Client {
public:
  // The client trusts the tests' release key unless `executable` is another build.
  explicit Client(const std::string& proxyUrl, const char* executable = NUBO_RELEASE_TEST_CLIENT) {
    environment_ = DefaultEnvironment(home_.Path());
    environment_["http_proxy"] = proxyUrl;
    environment_["TMPDIR"] = tmp_.Path().string();
    // A link, not a copy, of the large debug executable: an upgrade renames over the link and never
    // writes into the file itself.
    std::error_code linkError;
    fs::create_hard_link(executable, Executable(), linkError);
    if (linkError) {
      fs::copy_file(executable, Executable());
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

// A release location that leaves the notice's fetch unanswered is not asked again within the hour, so
// that a silent host costs one command its wait, not every one. CI/CD runs keep no such state.
TEST(NewVersionNotice, ASilentReleaseLocationIsLeftAloneForAnHour) {
  ScriptedServer silent([](ScriptedServer::Connection& connection) {
    while (!connection.ReadRequest().empty()) {
    }
  });
  const auto secondsAgo = [](int seconds) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count() - seconds) + "\n";
  };
  const struct {
    const char* name;
    std::optional<std::string> mark; // left by an earlier run
    bool cicd;
    std::size_t wantAsked; // over two runs
  } cases[] = {
      {"silent, then left alone", std::nullopt, false, 1},
      {"found silent 10 minutes ago", secondsAgo(600), false, 0},
      {"found silent 2 hours ago", secondsAgo(7200), false, 1},
      {"a mark from the future", secondsAgo(-600), false, 1},
      {"an unreadable mark", "soon\n", false, 1},
      {"in CI/CD mode", std::nullopt, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client nubo(silent.BaseUrl());
    const fs::path mark = nubo.Home() / ".config/nubo/release-location-silent";
    if (c.mark) {
      fs::create_directories(mark.parent_path());
      std::ofstream(mark) << *c.mark;
    }
    if (c.cicd) {
      nubo.SetEnv("NUBO_AUTH", "deploy-token");
    }
    const std::size_t before = silent.Connections();
    for (int run = 0; run < 2; ++run) {
      const ProcessResult r = nubo({"version"});
      EXPECT_EQ(r.out, kVersionOutput);
      EXPECT_EQ(r.exitCode, 0);
      if (!c.cicd) {
        EXPECT_EQ(r.err, "");
      }
    }
    EXPECT_EQ(silent.Connections() - before, c.wantAsked);
    EXPECT_EQ(fs::exists(mark), !c.cicd);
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

const std::string kInstalled = "Downloading latest version    successful\n"
                               "Installing latest version...\n"
                               "Successfully installed nubo CLI version v0.18.0!\n\n"
                               "More info at: " +
                               kChangelog + "/\n";
const std::string kUnsignedWarning =
    "Warning: the release is unsigned: this nubo build has no release key, so "
    "only its published checksum is checked\n";
const std::string kDownloadFailed = "Downloading latest version    failed\n"
                                    "Please upgrade following the instructions at " +
                                    kGettingStarted + "\n";
const std::string kInstallFailed = "Downloading latest version    successful\nInstalling latest version...\n";

// What a refused upgrade must leave: the installed client as it was, and no file of the attempt.
void expectNothingChanged(const Client& nubo, const FileIdentity& before) {
  EXPECT_EQ(IdentityOf(nubo.Executable()), before) << "the installed client was changed";
  EXPECT_EQ(DirectoryEntries(nubo.InstallDir()), std::vector<std::string>{"nubo"});
  EXPECT_EQ(DirectoryEntries(nubo.Home()), std::vector<std::string>{".config"});
  EXPECT_TRUE(fs::is_empty(nubo.Tmp())) << DirectoryEntries(nubo.Tmp()).front();
}

TEST(Upgrade, InstallsTheVerifiedBuildOverTheRunningExecutableAndLeavesNothingBehind) {
  const Release release = makeRelease("nubo", fs::perms(0700));
  struct Case {
    const char* name;
    const char* buildTime;
    std::vector<std::string> args;
    const char* client;
    std::string wantErr;
  };
  const std::vector<Case> cases = {
      {"forced", kTenMinutesLater, {"upgrade", "--force"}, NUBO_RELEASE_TEST_CLIENT, ""},
      {"newer", kSixteenMinutesLater, {"upgrade"}, NUBO_RELEASE_TEST_CLIENT, ""},
      {"a build without a release key",
       kSixteenMinutesLater,
       {"upgrade"},
       NUBO_UNSIGNED_RELEASE_TEST_CLIENT,
       kUnsignedWarning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseHost host;
    host.Publish(c.buildTime);
    host.ServeRelease(release);
    Client nubo(host.mock.BaseUrl(), c.client);

    const ProcessResult r = nubo(c.args);
    EXPECT_EQ(Settled(r.out), kInstalled);
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_EQ(r.exitCode, 0);

    const ProcessResult installed = nubo({"version"});
    EXPECT_EQ(installed.out, kNewBuildOutput);
    EXPECT_EQ(installed.exitCode, 0);
    // Installed with its own mode, whatever the archive said.
    EXPECT_EQ(fs::status(nubo.Executable()).permissions(), fs::perms(0755));
    EXPECT_EQ(DirectoryEntries(nubo.InstallDir()), std::vector<std::string>{"nubo"});
    EXPECT_EQ(DirectoryEntries(nubo.Home()), std::vector<std::string>{".config"});
    EXPECT_TRUE(fs::is_empty(nubo.Tmp()));
  }
}

// Folders a killed run left behind are removed; one that a live run holds locked stays.
TEST(Upgrade, ClearsWhatAKilledRunLeftButNotWhatARunningOneUses) {
  ReleaseHost host;
  host.Publish(kSixteenMinutesLater);
  host.ServeRelease(makeRelease());
  Client nubo(host.mock.BaseUrl());
  const auto leave = [](const fs::path& folder) {
    fs::create_directory(folder);
    WriteFile(folder / "nubo", "partial");
  };
  leave(nubo.InstallDir() / ".nubo-upgrade-a1b2c3");
  leave(nubo.Tmp() / "nubo-upgrade-d4e5f6");
  leave(nubo.Tmp() / "nubo-upgrade-g7h8i9");
  const int held = ::open((nubo.Tmp() / "nubo-upgrade-g7h8i9").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const ProcessResult r = nubo({"upgrade"});
  ::close(held);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(nubo({"version"}).out, kNewBuildOutput);
  EXPECT_EQ(DirectoryEntries(nubo.InstallDir()), std::vector<std::string>{"nubo"});
  EXPECT_EQ(DirectoryEntries(nubo.Tmp()), std::vector<std::string>{"nubo-upgrade-g7h8i9"});
}

// Nothing about a release is taken from the host alone: the manifest must carry the signature of the
// client's key and match the descriptor, and the archive must be the one it describes.
TEST(Upgrade, InstallsOnlyWhatTheReleaseKeyVouchesFor) {
  const Release release = makeRelease();
  const std::string manifest = ReleaseManifestOf(release.archive, "v0.18.0", kSixteenMinutesLater);
  TempDir otherKeyDir;
  ASSERT_EQ(RunTool("/bin/bash", {NUBO_SOURCE_DIR "/scripts/release-key.sh", otherKeyDir.Path().string()},
                    otherKeyDir.Path())
                .exitCode,
            0);
  const std::string notSigned =
      "Cannot upgrade: the release manifest is not signed with this client's release "
      "key (the signature does not match)\n";
  const std::string tamperedArchive = release.archive + "appended";
  struct Case {
    const char* name;
    std::function<void(ReleaseHost&)> serve;
    std::string wantErr;
  };
  const std::vector<Case> cases = {
      {"a tampered archive",
       [&](ReleaseHost& host) {
         host.ServeRelease(release);
         std::string changed = release.archive;
         changed[changed.size() / 2] ^= 1;
         host.Serve(kArchiveName, bytes(200, changed, "application/gzip"));
       },
       "Cannot upgrade: the downloaded archive does not match its signed release manifest\n"},
      {"an archive longer than the manifest says",
       [&](ReleaseHost& host) {
         host.ServeRelease(release);
         host.Serve(kArchiveName, bytes(200, tamperedArchive, "application/gzip"));
       },
       "Cannot upgrade: an error occurred downloading the latest version GET " + kChannel + "/" +
           kArchiveName + ": response body exceeds " + std::to_string(release.archive.size()) + " bytes\n"},
      {"a tampered manifest",
       [&](ReleaseHost& host) {
         host.ServeRelease(release);
         host.ServeManifest(ReleaseManifestOf(tamperedArchive, "v0.18.0", kSixteenMinutesLater),
                            signature(manifest));
       },
       notSigned},
      {"a signature by another key",
       [&](ReleaseHost& host) {
         host.ServeRelease(release);
         host.ServeManifest(manifest, SignatureOf(otherKeyDir.Path() / "release-key.pem", manifest));
       },
       notSigned},
      {"no signature",
       [&](ReleaseHost& host) {
         host.ServeRelease(release);
         host.Serve(kManifestName + ".sig", bytes(404, "Not Found\n", "text/plain"));
       },
       "Cannot upgrade: an error occurred downloading the latest version received response 404 from "
       "server\n"},
      {"a manifest of another version than the descriptor",
       [&](ReleaseHost& host) { host.ServeRelease(release, "v0.18.1"); },
       "Cannot upgrade: the signed release manifest (v0.18.1 built 2025-11-13T09:59:20) does not match the "
       "release descriptor (v0.18.0 built 2025-11-13T09:59:20)\n"},
      {"a manifest of another archive",
       [&](ReleaseHost& host) {
         host.ServeRelease(release);
         host.ServeManifest(ReleaseManifestOf(release.archive, "v0.18.0", kSixteenMinutesLater,
                                              "nubo-cli-darwin-arm64.tar.gz"));
       },
       "Cannot upgrade: the signed release manifest does not describe a nubo-cli-linux-amd64.tar.gz archive "
       "of "
       "at most 512 MiB\n"},
      {"an older version built later",
       [&](ReleaseHost& host) {
         host.Publish(kSixteenMinutesLater, "v0.16.2");
         host.ServeRelease(release, "v0.16.2");
       },
       "Cannot upgrade: the published release v0.16.2 built 2025-11-13T09:59:20 is older than this client "
       "(v0.17.0 built 2025-11-13T09:43:20); run `nubo upgrade --force` to install it anyway\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseHost host;
    host.Publish(kSixteenMinutesLater);
    c.serve(host);
    Client nubo(host.mock.BaseUrl());
    const FileIdentity before = IdentityOf(nubo.Executable());

    const ProcessResult r = nubo({"upgrade"});
    EXPECT_EQ(Settled(r.out), kDownloadFailed); // and no notice after an upgrade
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_EQ(r.exitCode, 1);
    expectNothingChanged(nubo, before);
  }
}

// An older build is installed when asked for by name: --force.
TEST(Upgrade, ForceInstallsAnOlderSignedBuild) {
  ReleaseHost host;
  host.Publish("2025-11-12T09:43:20", "v0.16.2");
  host.ServeRelease(makeRelease(), "v0.16.2");
  Client nubo(host.mock.BaseUrl());
  const ProcessResult r = nubo({"upgrade", "--force"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(nubo({"version"}).out, kNewBuildOutput);
}

// Archives the key vouches for that still must not be installed as they are.
TEST(Upgrade, RefusesAnArchiveWhoseExecutableIsNotAPlainBoundedFile) {
  const auto refused = [](const std::string& mode) {
    return "the archive's nubo has mode " + mode +
           ": set-ID bits and write access for group or others are refused\n";
  };
  // An archive that is not gzip: only tar can tell.
  const Release garbage{"<html><body>Service Unavailable</body></html>\n", ""};
  struct Case {
    const char* name;
    std::function<Release()> make;
    std::string wantErr; // after "... installing the latest version "
  };
  const std::vector<Case> cases = {
      {"not an archive", [&] { return garbage; }, "exit status 2\n"},
      {"no executable", [] { return makeRelease("README"); }, "the archive holds no executable nubo\n"},
      {"a symbolic link",
       [] {
         return packRelease([](const fs::path& dir) { fs::create_symlink("/bin/sh", dir / "nubo"); },
                            {"nubo"});
       },
       "the archive's nubo is a symbolic link\n"},
      {"setuid", [] { return makeRelease("nubo", fs::perms(04755)); }, refused("-rwsr-xr-x")},
      {"writable by all", [] { return makeRelease("nubo", fs::perms(0777)); }, refused("-rwxrwxrwx")},
      {"the executable twice",
       [] {
         return packRelease(
             [](const fs::path& dir) {
               writeScript(dir / "nubo", fs::perms(0755));
               WriteFile(dir / "list", "nubo\nnubo\n");
             },
             {"-T", "list"});
       },
       "the archive holds nubo more than once\n"},
      {"an executable expanding past the bound",
       [] {
         return packRelease(
             [](const fs::path& dir) {
               WriteFile(dir / "nubo", "");
               fs::resize_file(dir / "nubo", (std::uintmax_t{128} << 20U) + 1);
               fs::permissions(dir / "nubo", fs::perms(0755));
             },
             {"nubo"});
       },
       "the archive's nubo expands past 128 MiB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Release release = c.make();
    ReleaseHost host;
    host.Publish(kSixteenMinutesLater);
    host.ServeRelease(release);
    Client nubo(host.mock.BaseUrl());
    const FileIdentity before = IdentityOf(nubo.Executable());

    const ProcessResult r = nubo({"upgrade"});
    EXPECT_EQ(Settled(r.out), kInstallFailed);
    EXPECT_EQ(r.err, "Cannot upgrade: an error occurred installing the latest version " + c.wantErr);
    EXPECT_EQ(r.exitCode, 1);
    expectNothingChanged(nubo, before);
  }
}

// A build without a release key trusts the digest published beside the archive, and says so.
TEST(Upgrade, WithoutAReleaseKeyRefusesAnArchiveThatDoesNotMatchItsPublishedChecksum) {
  const Release release = makeRelease();
  const std::string checksumError =
      "Cannot upgrade: the downloaded archive does not match its published checksum\n";
  const std::string notFound =
      "Cannot upgrade: an error occurred downloading the latest version received response 404 from server\n";
  struct Case {
    const char* name;
    MockResponse archive;
    MockResponse listing;
    std::string wantErr;
  };
  const std::vector<Case> cases = {
      {"an error page instead of the archive",
       bytes(404, "<html><body>Not Found</body></html>\n", "text/html"), text(release.listing), notFound},
      {"no published checksum", bytes(200, release.archive, "application/gzip"),
       bytes(404, "Not Found\n", "text/plain"), notFound},
      {"a wrong checksum", bytes(200, release.archive, "application/gzip"),
       text(std::string(64, '0') + "  " + kArchiveName + "\n"), checksumError},
      {"a checksum of another file", bytes(200, release.archive, "application/gzip"),
       text(release.listing.substr(0, 64) + "  nubo-cli-darwin-arm64.tar.gz\n"), checksumError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseHost host;
    host.Publish(kSixteenMinutesLater);
    host.Serve(kArchiveName, c.archive);
    host.Serve(kArchiveName + ".sha256", c.listing);
    Client nubo(host.mock.BaseUrl(), NUBO_UNSIGNED_RELEASE_TEST_CLIENT);
    const FileIdentity before = IdentityOf(nubo.Executable());

    const ProcessResult r = nubo({"upgrade"});
    EXPECT_EQ(Settled(r.out), kDownloadFailed);
    EXPECT_EQ(r.err, kUnsignedWarning + c.wantErr);
    EXPECT_EQ(r.exitCode, 1);
    expectNothingChanged(nubo, before);
  }
}

// A client killed while tar unpacks takes tar with it (tar here kills the client, then lingers in a
// session of its own), and the next upgrade clears what it left.
TEST(Upgrade, AClientKilledWhileUnpackingLeavesNoTarRunningAndTheNextRunCleansUp) {
  ReleaseHost host;
  host.Publish(kSixteenMinutesLater);
  host.ServeRelease(makeRelease());
  Client nubo(host.mock.BaseUrl());
  TempDir fakeBin;
  const FakeTar fakeTar = WriteClientKillingTar(fakeBin.Path());
  nubo.SetEnv("PATH", fakeBin.Path().string() + ":/usr/bin:/bin");
  const FileIdentity before = IdentityOf(nubo.Executable());

  const ProcessResult killed = nubo({"upgrade"});
  EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
  const pid_t tar = fakeTar.Pid();
  EXPECT_TRUE(WaitUntilGone(tar)) << "tar " << tar << " outlived the client";
  EXPECT_EQ(IdentityOf(nubo.Executable()), before);

  nubo.SetEnv("PATH", "/usr/bin:/bin");
  const ProcessResult again = nubo({"upgrade"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(nubo({"version"}).out, kNewBuildOutput);
  EXPECT_EQ(DirectoryEntries(nubo.InstallDir()), std::vector<std::string>{"nubo"});
  EXPECT_TRUE(fs::is_empty(nubo.Tmp())) << DirectoryEntries(nubo.Tmp()).front();
}

// From an https release location every file comes over TLS: a redirect of the archive to plain http
// is refused, and the plain host hears nothing.
TEST(Upgrade, FromAnHttpsReleaseLocationNeverFollowsARedirectToPlainHttp) {
  const Release release = makeRelease();
  const std::string manifest = ReleaseManifestOf(release.archive, "v0.18.0", kSixteenMinutesLater);
  TempDir dir;
  const TestCertificateAuthority authority;
  const std::string caFile = authority.WriteCertificate(dir.Path() / "ca.pem");
  const PemIdentity releaseHostIdentity = authority.Issue({"DNS:releases.nubo.test"});
  const std::string plainArchive = kChannel + "/" + kArchiveName;
  const struct {
    const char* name;
    bool redirect;
    int wantStatus;
    std::string wantErr;
  } cases[] = {
      {"served over TLS", false, 0, ""},
      {"redirected to plain http", true, 1,
       "Cannot upgrade: an error occurred downloading the latest version GET https://releases.nubo.test/" +
           kArchiveName + ": redirect to " + plainArchive +
           " refused: it would leave https for plain http\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseHost plain; // reached as the http proxy: the plain-http leg
    plain.Serve(kArchiveName, bytes(200, release.archive, "application/gzip"));
    const bool redirect = c.redirect;
    TlsHttpServer secure(releaseHostIdentity, [&](const RecordedRequest& request) {
      if (request.path == "/latest.json") {
        return descriptor(kSixteenMinutesLater);
      }
      if (request.path == "/" + kManifestName) {
        return bytes(200, manifest, "application/json");
      }
      if (request.path == "/" + kManifestName + ".sig") {
        return text(signature(manifest));
      }
      if (request.path == "/" + kArchiveName && !redirect) {
        return bytes(200, release.archive, "application/gzip");
      }
      if (request.path == "/" + kArchiveName) {
        MockResponse moved = bytes(302, "", "text/plain");
        moved.headers.emplace_back("Location", plainArchive);
        return moved;
      }
      return bytes(404, "Not Found\n", "text/plain");
    });
    ProxyServer tunnels;
    tunnels.RouteTunnelsTo(secure.Port());
    Client nubo(plain.mock.BaseUrl(), NUBO_HTTPS_RELEASE_TEST_CLIENT);
    nubo.SetEnv("https_proxy", tunnels.Url());
    nubo.SetEnv("SSL_CERT_FILE", caFile);
    const FileIdentity before = IdentityOf(nubo.Executable());

    const ProcessResult r = nubo({"upgrade"});
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_EQ(r.exitCode, c.wantStatus);
    EXPECT_EQ(plain.ArchiveHits(), 0U);
    if (c.redirect) {
      expectNothingChanged(nubo, before);
    } else {
      EXPECT_EQ(nubo({"version"}).out, kNewBuildOutput);
    }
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
  EXPECT_EQ(DirectoryEntries(nubo.InstallDir()), std::vector<std::string>{"nubo"});
  fs::permissions(nubo.InstallDir(), fs::perms::owner_all);
}

} // namespace
} // namespace nubo::testing
