/*
 * Builds signed release fixtures for tests and stages a tar that kills its caller. PackArchive
 * yields archive bytes, ReleaseManifestOf hashes and measures those bytes, and SignatureOf signs
 * its text exactly as given, trailing newline included. WriteClientKillingTar prepares a script
 * whose pid file FakeTar reads, and WaitUntilGone can then watch that pid.
 */
#include "support/release_files.h"

#include <csignal>

#include <chrono>
#include <thread>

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
  // `line` lands inside single quotes, so it must not contain one; percent signs and backslashes
  // print literally through %s.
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

pid_t FakeTar::Pid() const {
  const std::string text = ReadFile(pidFile_);
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

FakeTar WriteClientKillingTar(const fs::path& folder) {
  const fs::path tar = folder / "tar";
  // exec keeps the pid, so the recorded one still names the process that ends up as sleep, and
  // $PPID in the inner shell is the client.
  WriteFile(tar,
            "#!/bin/sh\necho $$ > \"$0.pid\"\nexec setsid /bin/sh -c 'kill -KILL $PPID; exec sleep 30'\n");
  fs::permissions(tar, fs::perms(0755));
  return FakeTar(folder / "tar.pid");
}

bool WaitUntilGone(pid_t pid) {
  // Also keeps -1 from Pid() away from kill(), where it would address every process the test may
  // signal.
  if (pid <= 0) {
    return true;
  }
  const auto running = [pid] {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself contain ')', so the last one counts: in "42 (sleep) S" it is at
    // 9 and the state at 11.
    const std::size_t state = stat.rfind(')');
    return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
  };
  // 100 rounds of 50 ms give about 5 seconds.
  for (int i = 0; i < 100 && running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (running()) {
    ::kill(pid, SIGKILL);
    return false;
  }
  return true;
}

} // namespace nubo::testing
