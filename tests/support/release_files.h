#pragma once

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

} // namespace nubo::testing
