// The platform's optional parts: the release location that `nubo upgrade` installs from, and TLS
// with a given certificate.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "journey/journey.h"
#include "support/test_pki.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;

const std::string kArchiveName = "nubo-cli-linux-amd64.tar.gz";
const std::string kNewBuildOutput = "nubo v0.18.0 from the local release location";

ino_t inodeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Publishes a build newer than the test client (built 2025-11-13T09:43:20) into `folder`: the
// descriptor, an archive holding a script that stands for the new executable, and its checksum.
void publishRelease(const fs::path& folder) {
  TempDir staging;
  std::ofstream(staging.Path() / "nubo") << "#!/bin/sh\necho '" << kNewBuildOutput << "'\n";
  fs::permissions(staging.Path() / "nubo", fs::perms::owner_all);
  ProcessResult packed =
      RunTool("/bin/tar", {"-czf", (folder / kArchiveName).string(), "nubo"}, staging.Path());
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  ProcessResult summed = RunTool("/usr/bin/sha256sum", {kArchiveName}, folder);
  ASSERT_EQ(summed.exitCode, 0) << summed.err;
  std::ofstream(folder / (kArchiveName + ".sha256")) << summed.out;
  std::ofstream(folder / "latest.json")
      << R"({"version":"v0.18.0","commit":"b4c1d2e","build_time":"2025-11-13T09:59:20"})";
}

// The upgrade client reaches its release location through its HTTP proxy: the platform.
ProcessResult runInstalled(const fs::path& executable, const std::string& apiRoot, const fs::path& home,
                           std::vector<std::string> args) {
  ProcessOptions options;
  options.executable = executable.string();
  options.args = std::move(args);
  options.environment = DefaultEnvironment(home);
  options.environment["http_proxy"] = apiRoot.substr(0, apiRoot.rfind("/v1"));
  options.workingDirectory = home;
  return RunProcess(options);
}

TEST(PlatformOptions, UpgradeInstallsTheBuildPublishedInTheReleaseFolder) {
  TempDir data;
  TempDir releases;
  PlatformProcess platform(data.Path() / "data", {"--releases", releases.Path().string()});
  ASSERT_EQ(platform.Start(), "");
  TempDir home;
  TempDir install;
  const fs::path executable = install.Path() / "nubo";
  // A link where possible: the debug executable is large. An upgrade renames over the installed
  // file, so the file is still the old build while its inode is unchanged.
  std::error_code linkError;
  fs::create_hard_link(NUBO_JOURNEY_RELEASE_CLIENT, executable, linkError);
  if (linkError) {
    fs::copy_file(NUBO_JOURNEY_RELEASE_CLIENT, executable);
  }
  const ino_t oldBuild = inodeOf(executable);

  ProcessResult nothing = runInstalled(executable, platform.ApiRoot(), home.Path(), {"upgrade"});
  EXPECT_EQ(nothing.exitCode, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "You are already running the latest version. Nothing to do.\n");

  publishRelease(releases.Path());
  // A checksum that does not match leaves the installed client alone.
  const std::string listing = ReadFile(releases.Path() / (kArchiveName + ".sha256"));
  std::ofstream(releases.Path() / (kArchiveName + ".sha256")) << std::string(64, '0') << "  " << kArchiveName;
  ProcessResult tampered = runInstalled(executable, platform.ApiRoot(), home.Path(), {"upgrade"});
  EXPECT_EQ(tampered.exitCode, 1);
  EXPECT_EQ(tampered.err, "Cannot upgrade: the downloaded archive does not match its published checksum\n");
  EXPECT_EQ(inodeOf(executable), oldBuild);

  std::ofstream(releases.Path() / (kArchiveName + ".sha256")) << listing;
  ProcessResult upgraded = runInstalled(executable, platform.ApiRoot(), home.Path(), {"upgrade"});
  EXPECT_EQ(upgraded.exitCode, 0) << upgraded.err << platform.Log();
  EXPECT_TRUE(Contains(upgraded.out, "Successfully installed nubo CLI version v0.18.0!\n")) << upgraded.out;
  ProcessResult installed = runInstalled(executable, platform.ApiRoot(), home.Path(), {});
  EXPECT_EQ(installed.out, kNewBuildOutput + "\n");
  EXPECT_EQ(platform.Stop(), 0) << platform.Log();
}

TEST(PlatformOptions, ReleaseFolderServesOnlyPlainFilesOfItsOwn) {
  TempDir data;
  TempDir releases;
  TempDir outside;
  std::ofstream(outside.Path() / "secret.json") << "{}";
  std::ofstream(releases.Path() / "latest.json") << R"({"version":"v1"})";
  fs::create_symlink(outside.Path() / "secret.json", releases.Path() / "linked.json");
  PlatformProcess platform(data.Path() / "data", {"--releases", releases.Path().string()});
  ASSERT_EQ(platform.Start(), "");
  const std::string host = platform.ApiRoot().substr(0, platform.ApiRoot().rfind("/v1"));
  const std::map<std::string, int> cases = {
      {"/releases/latest.json", 200},
      {"/releases/linked.json", 404},
      {"/releases/..%2F" + outside.Path().filename().string() + "%2Fsecret.json", 404},
      {"/releases/.hidden", 404},
      {"/releases/missing.tar.gz", 404},
  };
  for (const auto& [path, status] : cases) {
    EXPECT_EQ(CallApi(host, "GET", path).status, status) << path;
  }
  EXPECT_EQ(platform.Stop(), 0) << platform.Log();
}

TEST(PlatformOptions, TlsWithTheGivenCertificate) {
  TempDir dir;
  TestCertificateAuthority authority;
  const PemIdentity identity = authority.Issue({"IP:127.0.0.1"});
  std::ofstream(dir.Path() / "server.pem") << identity.certificate;
  std::ofstream(dir.Path() / "server.key") << identity.privateKey;
  const std::string caFile = authority.WriteCertificate(dir.Path() / "ca.pem");
  PlatformProcess platform(dir.Path() / "data", {"--tls-cert", (dir.Path() / "server.pem").string(),
                                                 "--tls-key", (dir.Path() / "server.key").string()});
  ASSERT_EQ(platform.Start(), "");
  ASSERT_TRUE(platform.ApiRoot().starts_with("https://127.0.0.1:")) << platform.ApiRoot();
  ASSERT_EQ(AddUser(dir.Path() / "data", "tls@example.com", "correct horse").size(), 36U);

  NuboRun untrusting;
  untrusting.WriteConfig(platform.ApiRoot());
  ProcessResult refused = untrusting({"auth", "login"}, "tls@example.com\ncorrect horse\n");
  EXPECT_EQ(refused.exitCode, 1);
  const std::string hostPort = platform.ApiRoot().substr(8, platform.ApiRoot().find("/v1") - 8);
  EXPECT_EQ(refused.err, "Password: Unsuccessful login: cannot contact server: POST " + platform.ApiRoot() +
                             "/login: tls handshake with " + hostPort +
                             ": certificate verify failed (unable to get local issuer certificate)\n");

  NuboRun nubo;
  nubo.SetEnv("SSL_CERT_FILE", caFile);
  nubo.WriteConfig(platform.ApiRoot());
  ProcessResult login = nubo({"auth", "login"}, "tls@example.com\ncorrect horse\n");
  EXPECT_EQ(login.exitCode, 0) << login.err << platform.Log();
  ProcessResult projects = nubo({"projects", "list"});
  EXPECT_EQ(projects.exitCode, 0) << projects.err;
  EXPECT_TRUE(Contains(projects.out, "\nmain  ")) << projects.out;
  EXPECT_EQ(platform.Stop(), 0) << platform.Log();
}

} // namespace
} // namespace nubo::testing
