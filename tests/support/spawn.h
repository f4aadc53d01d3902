#pragma once

// Internal to the test support library: starting a child process and collecting its status.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nubo::testing::detail {

// Owns one file descriptor.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release();
  void Reset();

private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A close-on-exec pipe; the error names what failed.
std::optional<std::string> MakePipe(Pipe& pipe);
std::optional<std::string> SetNonBlocking(int fd);

struct LaunchPlan {
  std::string executable;
  std::vector<std::string> args; // without argv[0], which is the executable
  std::map<std::string, std::string> environment;
  std::optional<std::string> workingDirectory;
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  // Start a new session with stdinFd as its controlling terminal; otherwise only a new process group.
  bool newSession = false;
};

struct Launched {
  pid_t pid = -1;
  std::string error; // set when the child could not be started; pid is then -1
};

// Forks and execs. Returns once the child has exec'd or failed to; the child leads its own process group.
Launched Launch(const LaunchPlan& plan);

// True once the child has terminated; it stays a zombie so its process group id cannot be reused.
bool HasExited(pid_t pid);

// Kills the child's whole process group.
void KillGroup(pid_t pid);

struct ExitStatus {
  int exitCode = -1; // 128 + signal for a signal death
  int signal = 0;
};
// Reaps the child, blocking until it terminates.
ExitStatus Reap(pid_t pid);

// Blocks SIGPIPE in the calling thread while alive, so that writing to a pipe whose reader is gone
// yields EPIPE instead of killing the test process; a SIGPIPE raised meanwhile is discarded.
class SigpipeBlock {
public:
  SigpipeBlock();
  ~SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
  bool wasBlocked_ = false;
};

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, clamped to [0, cap], for poll().
int PollTimeout(Clock::time_point now, Clock::time_point deadline, std::chrono::milliseconds cap);

// How long to keep reading after the child is gone, in case something it started outside its
// process group still holds the output.
inline constexpr auto kDrainGrace = std::chrono::seconds(2);
// Upper bound on one poll() so that the child's exit is noticed even while its output stays open.
inline constexpr auto kTick = std::chrono::milliseconds(25);

// Reads what is available without blocking; closes the descriptor at end of output or on an error
// (a terminal master reports EIO once the last slave descriptor is closed).
void ReadAvailable(UniqueFd& fd, std::string& sink);

} // namespace nubo::testing::detail
