#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nubo::testing {

struct ProcessOptions {
  std::string executable; // path; also passed as argv[0]
  std::vector<std::string> args;
  // The child's entire environment: nothing is inherited from the test process.
  std::map<std::string, std::string> environment;
  std::optional<std::filesystem::path> workingDirectory;
  // Fed through a pipe that is then closed; when absent, standard input is /dev/null.
  std::optional<std::string> standardInput;
  // On expiry the child's process group is killed with SIGKILL.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

struct ProcessResult {
  std::string out;
  std::string err;
  int exitCode = -1; // 128 + signal when a signal ended the child
  int signal = 0;
  bool timedOut = false;
  std::string error; // set when the child could not be started
};

// HOME=home, PATH=/usr/bin:/bin, LANG=C.UTF-8, TZ=UTC.
std::map<std::string, std::string> DefaultEnvironment(const std::filesystem::path& home);

// Runs the child in its own process group, feeding standard input and collecting standard output and
// standard error. Safe to call from several threads at once. Processes the child left behind in its
// process group are killed once it exits.
ProcessResult RunProcess(const ProcessOptions& options);

// A system tool run in `dir`, with the default environment of a home there.
ProcessResult RunTool(const std::string& tool, std::vector<std::string> args,
                      const std::filesystem::path& dir);

} // namespace nubo::testing
