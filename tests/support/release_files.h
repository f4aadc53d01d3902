#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Release folders as the tests publish them: archives made by tar, manifests, and signatures made with
// a key of the tests.
namespace nubo::testing {

inline const std::string kReleaseArchiveName = "nubo-cli-linux-amd64.tar.gz";
inline const std::string kReleaseManifestName = "nubo-cli-linux-amd64.manifest.json";

// A gzip tar archive made by tar in a fresh folder that `fill` prepares; `members` are tar's
// arguments naming what goes in.
std::string PackArchive(const std::function<void(const std::filesystem::path&)>& fill,
                        std::vector<std::string> members);

// A shell script at `path` printing `line`, with `mode`.
void WriteExecutableScript(const std::filesystem::path& path, const std::string& line,
                           std::filesystem::perms mode);

// The manifest of `archive` for the build `version` of `buildTime`, under the archive `name`.
std::string ReleaseManifestOf(const std::string& archive, const std::string& version,
                              const std::string& buildTime, const std::string& name = kReleaseArchiveName);

// The signature file of `text` by the private key in `keyFile`.
std::string SignatureOf(const std::filesystem::path& keyFile, const std::string& text);

// A `tar` placed in a folder put first in PATH: it records its pid, kills the client that ran it and
// lingers in a session of its own, where only the client's parent-death signal can reach it.
class FakeTar {
public:
  explicit FakeTar(std::filesystem::path pidFile) : pidFile_(std::move(pidFile)) {}
  pid_t Pid() const; // -1 when it never ran
private:
  std::filesystem::path pidFile_;
};
FakeTar WriteClientKillingTar(const std::filesystem::path& folder);

// Waits a few seconds for `pid` to run no more (gone, or a zombie waiting for its reaper); false if it
// still runs, and then it is killed.
bool WaitUntilGone(pid_t pid);

} // namespace nubo::testing
