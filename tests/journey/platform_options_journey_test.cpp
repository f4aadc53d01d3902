// The platform's optional parts: the release location that `nubo upgrade` installs from, and TLS
// with a given certificate.
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "journey/journey.h"
#include "support/file_state.h"
#include "support/release_files.h"
#include "support/test_pki.h"
#include "support/text_helpers.h"
#include "util/signing.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;

// The replacement `nubo` is a script given this text to print, so seeing the line from the
// installed path shows that the new file is in place and runs.
const std::string kNewBuildOutput = "nubo v0.18.0 from the local release location";
// Newer than the test client, built 2025-11-13T09:43:20.
const std::string kNewBuildTime = "2025-11-13T09:59:20";

// A release as the release tooling lays it out in the platform's release folder.
struct ReleaseFiles {
  explicit ReleaseFiles(std::string archiveBytes) : archive(std::move(archiveBytes)) {}

  // The archive's bytes, not a path: the checksum file, the manifest and the published archive all
  // derive from this one string, so they agree until a case overwrites one of them.
  std::string archive;
  // `version` goes into the signed manifest and `descriptorVersion` into latest.json. They are
  // separate so that a case can make the two disagree.
  std::string version = "v0.18.0";
  std::string descriptorVersion = "v0.18.0";
  fs::path key = NUBO_TEST_RELEASE_KEY;

  // Writes all five files, so publishing again replaces whatever an earlier case left or tampered
  // with. The signature covers exactly `text`; a manifest rewritten afterwards no longer matches
  // it.
  void WriteTo(const fs::path& folder) const {
    const std::string text = ReleaseManifestOf(archive, version, kNewBuildTime);
    WriteFile(folder / kReleaseArchiveName, archive);
    // The layout sha256sum uses: digest, two spaces, file name.
    WriteFile(folder / (kReleaseArchiveName + ".sha256"),
              util::Sha256Hex(archive) + "  " + kReleaseArchiveName + "\n");
    WriteFile(folder / kReleaseManifestName, text);
    WriteFile(folder / (kReleaseManifestName + ".sig"), SignatureOf(key, text));
    // With the defaults this gives
    // {"version":"v0.18.0","commit":"b4c1d2e","build_time":"2025-11-13T09:59:20"}. The build time
    // is the same constant the manifest gets, so only the versions can differ.
    WriteFile(folder / "latest.json", R"({"version":")" + descriptorVersion +
                                          R"(","commit":"b4c1d2e","build_time":")" + kNewBuildTime + "\"}\n");
  }
};

// Packs a single script under the name `file`. The mode travels inside the archive, which is how
// the cases below present different permission bits to the client.
std::string archiveOf(const std::string& file, fs::perms mode) {
  return PackArchive([&](const fs::path& dir) { WriteExecutableScript(dir / file, kNewBuildOutput, mode); },
                     {file});
}

// The journey client installed in a folder of its own, with HOME and TMPDIR of its own; it reaches its
// release location through its HTTP proxy: the platform.
class InstalledClient {
public:
  explicit InstalledClient(std::string apiRoot) : apiRoot_(std::move(apiRoot)) {
    // A link where possible: the debug executable is large. An upgrade renames over the installed
    // file, so the file is still the old build while its inode is unchanged.
    std::error_code linkError;
    // The error_code overload reports failure instead of throwing, for example when the temporary
    // folder is on another filesystem. The copy below has no such argument, so a failure there
    // throws and ends the test.
    fs::create_hard_link(NUBO_JOURNEY_RELEASE_CLIENT, Executable(), linkError);
    if (linkError) {
      fs::copy_file(NUBO_JOURNEY_RELEASE_CLIENT, Executable());
    }
  }

  fs::path Executable() const { return install_.Path() / "nubo"; }
  const fs::path& InstallDir() const { return install_.Path(); }
  const fs::path& Tmp() const { return tmp_.Path(); }

  // `path` becomes the client's PATH, so a test can put its own tools ahead of the system's.
  ProcessResult operator()(std::vector<std::string> args, const std::string& path = "/usr/bin:/bin") const {
    ProcessOptions options;
    options.executable = Executable().string();
    options.args = std::move(args);
    options.environment = DefaultEnvironment(home_.Path());
    options.environment["http_proxy"] = apiRoot_.substr(0, apiRoot_.rfind("/v1"));
    // A temporary folder used by this client alone, so anything found in it after a run was left
    // by the client.
    options.environment["TMPDIR"] = tmp_.Path().string();
    options.environment["PATH"] = path;
    options.workingDirectory = home_.Path();
    return RunProcess(options);
  }

private:
  std::string apiRoot_;
  TempDir home_;
  TempDir install_;
  TempDir tmp_;
};

// One server and one installed client serve the whole test, and the order matters: first an empty
// release folder, then every refused release, and the good one last, because the refusals are
// checked against the untouched old build.
TEST(PlatformOptions, UpgradeInstallsOnlyASignedReleaseFromTheReleaseFolder) {
  TempDir data;
  TempDir releases;
  PlatformProcess platform(data.Path() / "data", {"--releases", releases.Path().string()});
  ASSERT_EQ(platform.Start(), "");
  InstalledClient nubo(platform.ApiRoot());
  // Taken before the first run; each refused upgrade must leave this identity as it is.
  const FileIdentity oldBuild = IdentityOf(nubo.Executable());

  // With nothing published yet, an upgrade is a success that changes nothing, not an error.
  ProcessResult nothing = nubo({"upgrade"});
  EXPECT_EQ(nothing.exitCode, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "You are already running the latest version. Nothing to do.\n");

  const std::string good = archiveOf("nubo", fs::perms(0755));
  TempDir otherKey;
  // Makes a second signing key in a folder of its own; the case with a foreign signature signs
  // with the release-key.pem found there.
  ASSERT_EQ(RunTool("/bin/bash", {NUBO_SOURCE_DIR "/scripts/release-key.sh", otherKey.Path().string()},
                    otherKey.Path())
                .exitCode,
            0);
  const std::string installing = "Cannot upgrade: an error occurred installing the latest version ";
  const std::string notSigned =
      "Cannot upgrade: the release manifest is not signed with this client's release "
      "key (the signature does not match)\n";
  const auto refusedMode = [&](const std::string& mode) {
    return installing + "the archive's nubo has mode " + mode +
           ": set-ID bits and write access for group or others are refused\n";
  };
  // `publish` fills the release folder and `wantErr` is the complete standard error, so a release
  // refused for a different reason than intended fails the case.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> publish;
    std::string wantErr;
  };
  const std::vector<Case> refused = {
      {"a tampered archive",
       [&](const fs::path& folder) {
         ReleaseFiles(good).WriteTo(folder);
         // Swaps only the archive. The new one is well formed and its mode 0700 gives group and
         // others nothing, so the mismatch with the signed manifest is what gets it refused.
         WriteFile(folder / kReleaseArchiveName, archiveOf("nubo", fs::perms(0700)));
       },
       "Cannot upgrade: the downloaded archive does not match its signed release manifest\n"},
      {"a tampered manifest",
       [&](const fs::path& folder) {
         ReleaseFiles(good).WriteTo(folder);
         // The .sig file still belongs to the manifest written a line earlier, so the signature
         // check fails before the archive matters.
         WriteFile(folder / kReleaseManifestName, ReleaseManifestOf(good + "x", "v0.18.0", kNewBuildTime));
       },
       notSigned},
      {"a signature by another key",
       [&](const fs::path& folder) {
         ReleaseFiles files(good);
         // The signature is valid for this manifest, but under a key the client does not hold.
         files.key = otherKey.Path() / "release-key.pem";
         files.WriteTo(folder);
       },
       notSigned},
      {"a manifest of another version than the descriptor",
       [&](const fs::path& folder) {
         ReleaseFiles files(good);
         // Only the manifest changes; the descriptor keeps v0.18.0, and the two must name the same
         // release.
         files.version = "v0.18.1";
         files.WriteTo(folder);
       },
       "Cannot upgrade: the signed release manifest (v0.18.1 built " + kNewBuildTime +
           ") does not match the release descriptor (v0.18.0 built " + kNewBuildTime + ")\n"},
      {"an older build",
       [&](const fs::path& folder) {
         ReleaseFiles files(good);
         // Both versions change together so that the manifest and descriptor agree and the age
         // check is reached. The build time is later than the client's, so the version decides,
         // and it must be compared by number: 9 is below 17, though as text "v0.9.0" sorts after
         // "v0.17.0".
         files.version = files.descriptorVersion = "v0.9.0";
         files.WriteTo(folder);
       },
       "Cannot upgrade: the published release v0.9.0 built " + kNewBuildTime +
           " is older than this client (v0.17.0 built 2025-11-13T09:43:20); run `nubo upgrade --force` to "
           "install it anyway\n"},
      {"a nubo that is a symbolic link",
       [&](const fs::path& folder) {
         // Correctly signed, like the remaining cases: signature and digest pass, and the refusal
         // has to come from looking at the archive's entry.
         ReleaseFiles{
             PackArchive([](const fs::path& dir) { fs::create_symlink("/bin/sh", dir / "nubo"); }, {"nubo"})}
             .WriteTo(folder);
       },
       installing + "the archive's nubo is a symbolic link\n"},
      {"a setuid nubo",
       [&](const fs::path& folder) { ReleaseFiles(archiveOf("nubo", fs::perms(04755))).WriteTo(folder); },
       refusedMode("-rwsr-xr-x")},
      {"a nubo writable by all",
       [&](const fs::path& folder) { ReleaseFiles(archiveOf("nubo", fs::perms(0777))).WriteTo(folder); },
       refusedMode("-rwxrwxrwx")},
      {"a nubo expanding past the bound",
       [&](const fs::path& folder) {
         ReleaseFiles{PackArchive(
                          [](const fs::path& dir) {
                            WriteFile(dir / "nubo", "");
                            // 128 << 20 is 134217728, so the file is 134217729 bytes, one past the
                            // bound. Growing an empty file fills it with zeros, which saves
                            // building the content in memory.
                            fs::resize_file(dir / "nubo", (std::uintmax_t{128} << 20U) + 1);
                            // An acceptable mode, which leaves the size as the only ground for
                            // refusal.
                            fs::permissions(dir / "nubo", fs::perms(0755));
                          },
                          {"nubo"})}
             .WriteTo(folder);
       },
       installing + "the archive's nubo expands past 128 MiB\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    c.publish(releases.Path());
    ProcessResult r = nubo({"upgrade"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.wantErr);
    // An upgrade renames a new file over the old one, so an unchanged identity means no
    // replacement took place. The next two checks look for leftovers beside the executable and in
    // TMPDIR.
    EXPECT_EQ(IdentityOf(nubo.Executable()), oldBuild);
    EXPECT_EQ(DirectoryEntries(nubo.InstallDir()), std::vector<std::string>{"nubo"});
    EXPECT_TRUE(fs::is_empty(nubo.Tmp()));
  }

  // Follows all the refusals on the same client, which also shows that none of them blocks a later
  // good upgrade.
  ReleaseFiles(good).WriteTo(releases.Path());
  ProcessResult upgraded = nubo({"upgrade"});
  EXPECT_EQ(upgraded.exitCode, 0) << upgraded.err << platform.Log();
  EXPECT_TRUE(Contains(upgraded.out, "Successfully installed nubo CLI version v0.18.0!\n")) << upgraded.out;
  // Runs the installed path without arguments; the output now comes from the script in the
  // archive.
  EXPECT_EQ(nubo({}).out, kNewBuildOutput + "\n");
  EXPECT_EQ(DirectoryEntries(nubo.InstallDir()), std::vector<std::string>{"nubo"});
  EXPECT_TRUE(fs::is_empty(nubo.Tmp()));
  EXPECT_EQ(platform.Stop(), 0) << platform.Log();
}

// tar here kills the client, then lingers in a session of its own: it must die with the client, and
// the next upgrade clears what the killed one left.
TEST(PlatformOptions, AnUpgradeKilledWhileUnpackingLeavesNoTarAndIsCleanedUpAfter) {
  TempDir data;
  TempDir releases;
  PlatformProcess platform(data.Path() / "data", {"--releases", releases.Path().string()});
  ASSERT_EQ(platform.Start(), "");
  ReleaseFiles(archiveOf("nubo", fs::perms(0755))).WriteTo(releases.Path());
  InstalledClient nubo(platform.ApiRoot());
  TempDir fakeBin;
  const pid_t tar = [&] {
    // The fake must exist before the client runs, and its pid is read after the run, once the
    // client has started it.
    const FakeTar fake = WriteClientKillingTar(fakeBin.Path());
    // The fake folder comes first in PATH, so its tar is found before the system's, while other
    // tools still resolve.
    ProcessResult killed = nubo({"upgrade"}, fakeBin.Path().string() + ":/usr/bin:/bin");
    EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
    return fake.Pid();
  }();
  EXPECT_TRUE(WaitUntilGone(tar)) << "tar " << tar << " outlived the client";

  // Uses the default PATH again, hence the real tar. The checks after it cover the remains of the
  // killed run as well as this run's own.
  ProcessResult again = nubo({"upgrade"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(nubo({}).out, kNewBuildOutput + "\n");
  EXPECT_EQ(DirectoryEntries(nubo.InstallDir()), std::vector<std::string>{"nubo"});
  EXPECT_TRUE(fs::is_empty(nubo.Tmp()));
  EXPECT_EQ(platform.Stop(), 0) << platform.Log();
}

TEST(PlatformOptions, ReleaseFolderServesOnlyPlainFilesOfItsOwn) {
  TempDir data;
  TempDir releases;
  TempDir outside;
  std::ofstream(outside.Path() / "secret.json") << "{}";
  std::ofstream(releases.Path() / "latest.json") << R"({"version":"v1"})";
  // The link sits inside the release folder but its target does not, so a lookup by name alone
  // would serve it.
  fs::create_symlink(outside.Path() / "secret.json", releases.Path() / "linked.json");
  PlatformProcess platform(data.Path() / "data", {"--releases", releases.Path().string()});
  ASSERT_EQ(platform.Start(), "");
  const std::string host = platform.ApiRoot().substr(0, platform.ApiRoot().rfind("/v1"));
  // %2F is an encoded slash: decoded, the third path climbs out of the release folder and into the
  // neighbouring `outside` folder, whose file does exist.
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
  // The client connects by address, so the certificate has to name the IP address rather than a
  // host name.
  const PemIdentity identity = authority.Issue({"IP:127.0.0.1"});
  std::ofstream(dir.Path() / "server.pem") << identity.certificate;
  std::ofstream(dir.Path() / "server.key") << identity.privateKey;
  const std::string caFile = authority.WriteCertificate(dir.Path() / "ca.pem");
  PlatformProcess platform(dir.Path() / "data", {"--tls-cert", (dir.Path() / "server.pem").string(),
                                                 "--tls-key", (dir.Path() / "server.key").string()});
  ASSERT_EQ(platform.Start(), "");
  ASSERT_TRUE(platform.ApiRoot().starts_with("https://127.0.0.1:")) << platform.ApiRoot();
  // AddUser returns "" on failure, so the length of 36 confirms that the account exists before
  // anyone logs in.
  ASSERT_EQ(AddUser(dir.Path() / "data", "tls@example.com", "correct horse").size(), 36U);

  // This client is not told about the test authority, so the login must stop at the handshake,
  // before the password is sent.
  NuboRun untrusting;
  untrusting.WriteConfig(platform.ApiRoot());
  ProcessResult refused = untrusting({"auth", "login"}, "tls@example.com\ncorrect horse\n");
  EXPECT_EQ(refused.exitCode, 1);
  const std::string hostPort = platform.ApiRoot().substr(8, platform.ApiRoot().find("/v1") - 8);
  EXPECT_EQ(refused.err, "Password: Unsuccessful login: cannot contact server: POST " + platform.ApiRoot() +
                             "/login: tls handshake with " + hostPort +
                             ": certificate verify failed (unable to get local issuer certificate)\n");

  NuboRun nubo;
  // OpenSSL's variable for the file of trusted authorities; it is what separates this client from
  // the refused one.
  nubo.SetEnv("SSL_CERT_FILE", caFile);
  nubo.WriteConfig(platform.ApiRoot());
  ProcessResult login = nubo({"auth", "login"}, "tls@example.com\ncorrect horse\n");
  EXPECT_EQ(login.exitCode, 0) << login.err << platform.Log();
  ProcessResult projects = nubo({"projects", "list"});
  EXPECT_EQ(projects.exitCode, 0) << projects.err;
  // The leading newline ties "main" to the start of a row after the first line of output.
  EXPECT_TRUE(Contains(projects.out, "\nmain  ")) << projects.out;

  // A websocket session over TLS too.
  std::ofstream(dir.Path() / "compose.yaml") << "services:\n  api:\n    image: node:22\n";
  // Has to precede the exec, which needs the `api` service.
  ProcessResult applied = nubo({"apply", "-f", (dir.Path() / "compose.yaml").string()});
  ASSERT_EQ(applied.exitCode, 0) << applied.out << applied.err;
  // cat ends only when its input does, so exit code 0 shows that the end of input crossed the
  // connection as well as the text.
  ProcessResult exec = nubo({"exec", "-i", "api", "cat"}, "over tls\n");
  EXPECT_EQ(exec.exitCode, 0) << exec.err << platform.Log();
  EXPECT_EQ(exec.out, "over tls\n");
  EXPECT_EQ(platform.Stop(), 0) << platform.Log();
}

} // namespace
} // namespace nubo::testing
