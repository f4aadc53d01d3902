#include "support/release_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/text_helpers.h"
#include "util/signing.h"

namespace nubo::testing {

namespace fs = std::filesystem;

std::string PackArchive(const std::function<void(const fs::path&)>& fill, std::vector<std::string> members) {
  TempDir dir;
  fill(dir.Path());
  members.insert(members.begin(), {"-czf", kReleaseArchiveName});
  const ProcessResult packed = RunTool("/bin/tar", members, dir.Path());
  EXPECT_EQ(packed.exitCode, 0) << packed.err;
  return ReadFile(dir.Path() / kReleaseArchiveName);
}

void WriteExecutableScript(const fs::path& path, const std::string& line, fs::perms mode) {
  WriteFile(path, "#!/bin/sh\nprintf '%s\\n' '" + line + "'\n");
  fs::permissions(path, mode);
}

std::string ReleaseManifestOf(const std::string& archive, const std::string& version,
                              const std::string& buildTime, const std::string& name) {
  // Keys in the order the release tooling writes them.
  nlohmann::ordered_json manifest = {{"version", version},
                                     {"commit", "b4c1d2e"},
                                     {"build_time", buildTime},
                                     {"archive", name},
                                     {"sha256", util::Sha256Hex(archive)},
                                     {"size", archive.size()}};
  return manifest.dump() + "\n";
}

std::string SignatureOf(const fs::path& keyFile, const std::string& text) {
  auto signature = util::SignMessage(ReadFile(keyFile), text);
  EXPECT_TRUE(signature) << (signature ? "" : signature.Err().Message());
  return signature ? *signature + "\n" : std::string();
}

} // namespace nubo::testing
