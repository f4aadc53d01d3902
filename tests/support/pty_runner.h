#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nubo::testing {

// One turn of a scripted conversation: once `waitFor` shows up in the output, send `send`.
// Each step searches only the output after the previous step's match, so the same prompt can be
// answered twice. An empty `waitFor` sends at once.
struct PtyStep {
  std::string waitFor;
  std::string send; // what a user would type: end lines with "\r"
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  // When not 0, sent to the terminal's foreground process group once `waitFor` shows, before `send`
  // is written: for signals no key produces (SIGTERM, SIGHUP).
  int signal = 0;
};

struct PtyOptions {
  std::string executable; // path; also passed as argv[0]
  std::vector<std::string> args;
  std::map<std::string, std::string> environment; // the child's entire environment
  std::optional<std::filesystem::path> workingDirectory;
  unsigned short rows = 24;
  unsigned short columns = 80;
  std::vector<PtyStep> steps;
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

struct PtyResult {
  // Every byte read from the terminal: output with the terminal's translations ("\n" becomes "\r\n")
  // and the echo of what was sent.
  std::string transcript;
  int exitCode = -1; // 128 + signal when a signal ended the child
  int signal = 0;
  // The overall timeout or a step's timeout expired; the child's process group was killed.
  bool timedOut = false;
  std::size_t stepsCompleted = 0; // steps whose text appeared and whose reply was queued
  std::string error;              // set when the terminal or the child could not be set up
};

// Runs the child as a session leader whose controlling terminal, standard input, output and error are
// a fresh pseudo-terminal of the given size, and plays the conversation. Returns when the child has
// exited and its output has been read to the end.
PtyResult RunInPty(const PtyOptions& options);

} // namespace nubo::testing
