/*
 * Starts a child process from a LaunchPlan and supplies what a caller needs to supervise it.
 * Launch prepares argv and envp, forks, and then blocks on an error pipe: end of file means the
 * exec worked, a ChildFailure record names the stage that failed. The caller must reap the
 * returned pid: HasExited peeks without reaping, and KillGroup belongs before Reap, which frees
 * the id. ReadAvailable drains descriptors made non-blocking, while PollTimeout bounds the waits
 * in between.
 */
#include "support/spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace nubo::testing::detail {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check a self-move would close the descriptor and lose it.
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    // -1 marks the object as empty, so a second Reset or the destructor does not close a number
    // that may have been reused.
    fd_ = -1;
  }
}

std::optional<std::string> MakePipe(Pipe& pipe) {
  int fds[2] = {-1, -1};
  // Close-on-exec so that children started concurrently by other threads do not hold our ends open.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return std::string("pipe2: ") + std::strerror(errno);
  }
  pipe.read = UniqueFd(fds[0]);
  pipe.write = UniqueFd(fds[1]);
  return std::nullopt;
}

std::optional<std::string> SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // The current flags are read first because F_SETFL replaces the whole set.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::string("fcntl O_NONBLOCK: ") + std::strerror(errno);
  }
  return std::nullopt;
}

namespace {

// What the child reports through the error pipe when it cannot exec.
struct ChildFailure {
  int stage = 0;
  int error = 0;
};

// Indexed by Stage, so both lists must keep the same order.
constexpr const char* kStageNames[] = {"setsid", "TIOCSCTTY", "setpgid", "dup", "chdir", "execve"};
enum Stage : int { kSetsid, kControllingTty, kSetpgid, kDup, kChdir, kExec };

// Only async-signal-safe calls from here on: the parent may have other threads holding locks
// (including the sanitizers' allocators).
[[noreturn]] void fail(int errorFd, Stage stage) {
  // errno is captured before write() can change it. The record is far smaller than PIPE_BUF, so it
  // reaches the pipe in one piece.
  const ChildFailure failure{stage, errno};
  [[maybe_unused]] const ssize_t written = ::write(errorFd, &failure, sizeof failure);
  ::_exit(127);
}

[[noreturn]] void runChild(const LaunchPlan& plan, const char* workingDirectory, char* const* argv,
                           char* const* envp, int errorFd, int maxFd) {
  // Only a session leader can acquire a controlling terminal, so setsid comes before TIOCSCTTY.
  // Either branch makes the child a group leader, which KillGroup relies on.
  if (plan.newSession) {
    if (::setsid() < 0) {
      fail(errorFd, kSetsid);
    }
    if (::ioctl(plan.stdinFd, TIOCSCTTY, 0) < 0) {
      fail(errorFd, kControllingTty);
    }
  } else if (::setpgid(0, 0) < 0) {
    fail(errorFd, kSetpgid);
  }

  // Lift the sources above 2 first, so that one source sitting on another's target cannot be clobbered.
  const int sources[3] = {::fcntl(plan.stdinFd, F_DUPFD_CLOEXEC, 3),
                          ::fcntl(plan.stdoutFd, F_DUPFD_CLOEXEC, 3),
                          ::fcntl(plan.stderrFd, F_DUPFD_CLOEXEC, 3)};
  for (int target = 0; target < 3; ++target) {
    // dup2 leaves close-on-exec off on 0, 1 and 2, so these survive the exec while the lifted
    // copies close.
    if (sources[target] < 0 || ::dup2(sources[target], target) < 0) {
      fail(errorFd, kDup);
    }
  }
  // Descriptors the test process opened without close-on-exec (sockets of the mock server, say)
  // must not leak into the child.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Fallback for kernels that reject the call or its flag. Both ways mark descriptors instead of
    // closing them, so errorFd can still report a failed chdir or execve and closes by itself when
    // the exec succeeds.
    for (int fd = 3; fd < maxFd; ++fd) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }

  // Ignored signals and the blocked mask survive exec; the child starts from the defaults.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  // Dispositions are reset before the mask is cleared, so a signal let through by then cannot run
  // a handler inherited from the parent. SIGKILL and SIGSTOP cannot be changed.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) {
      ::sigaction(sig, &defaults, nullptr);
    }
  }
  sigset_t empty;
  ::sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  // Happens before execve, so a relative executable path is resolved against the new working
  // directory.
  if (workingDirectory != nullptr && ::chdir(workingDirectory) != 0) {
    fail(errorFd, kChdir);
  }
  ::execve(plan.executable.c_str(), argv, envp);
  fail(errorFd, kExec);
}

// The result points into `strings`, which must outlive it and stay unmodified; the closing null is
// the terminator execve expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) {
    pointers.push_back(s.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

} // namespace

Launched Launch(const LaunchPlan& plan) {
  // Everything the child touches is built here: it must not allocate after fork.
  std::vector<std::string> argStrings;
  argStrings.reserve(plan.args.size() + 1);
  argStrings.push_back(plan.executable);
  argStrings.insert(argStrings.end(), plan.args.begin(), plan.args.end());
  std::vector<std::string> envStrings;
  envStrings.reserve(plan.environment.size());
  for (const auto& [name, value] : plan.environment) {
    envStrings.push_back(name + "=" + value);
  }
  std::vector<char*> argv = pointers(argStrings);
  std::vector<char*> envp = pointers(envStrings);
  const char* workingDirectory = plan.workingDirectory ? plan.workingDirectory->c_str() : nullptr;
  const long openMax = ::sysconf(_SC_OPEN_MAX);
  // An indefinite limit is reported as -1 and becomes 256; a limit of 1048576 becomes 65536, which
  // bounds the fallback loop in the child.
  const int maxFd = static_cast<int>(std::clamp(openMax, 256L, 65536L));

  Launched launched;
  Pipe errorPipe;
  if (auto error = MakePipe(errorPipe)) {
    launched.error = *error;
    return launched;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    launched.error = std::string("fork: ") + std::strerror(errno);
    return launched;
  }
  if (pid == 0) {
    runChild(plan, workingDirectory, argv.data(), envp.data(), errorPipe.write.Get(), maxFd);
  }
  // The parent's copy must be closed before reading, or the read would never see end of file after
  // a successful exec.
  errorPipe.write.Reset();

  // The pipe closes on a successful exec; otherwise the child sends what failed.
  ChildFailure failure;
  ssize_t got = 0;
  do {
    got = ::read(errorPipe.read.Get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == 0) {
    launched.pid = pid;
    return launched;
  }
  // A child that failed before exec is reaped here, so the caller gets pid -1 and no zombie
  // remains.
  Reap(pid);
  if (got == static_cast<ssize_t>(sizeof failure) && failure.stage >= 0 && failure.stage <= kExec) {
    launched.error =
        std::string(kStageNames[failure.stage]) + " " + plan.executable + ": " + std::strerror(failure.error);
  } else {
    launched.error = "child failed before exec: " + plan.executable;
  }
  return launched;
}

bool HasExited(pid_t pid) {
  siginfo_t info;
  // With WNOHANG, waitid also returns 0 when the child is still running; si_pid then stays 0 and
  // differs from pid.
  std::memset(&info, 0, sizeof info);
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD; // already reaped by someone else: nothing left to wait for
  }
  return info.si_pid == pid;
}

// A negative id addresses the group. `pid` must be a launched child that is not yet reaped: 0
// would signal the caller's own group.
void KillGroup(pid_t pid) { ::kill(-pid, SIGKILL); }

ExitStatus Reap(pid_t pid) {
  int status = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  ExitStatus exit;
  // Nothing could be reaped, so the status keeps its defaults, with exit code -1.
  if (result != pid) {
    return exit;
  }
  if (WIFEXITED(status)) {
    exit.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
    // Death by SIGKILL, signal 9, gives 137, as a shell reports it.
    exit.exitCode = 128 + exit.signal;
  }
  return exit;
}

SigpipeBlock::SigpipeBlock() {
  sigset_t set;
  sigset_t old;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &set, &old);
  // Remembered so that the destructor leaves a mask the caller had already set untouched.
  wasBlocked_ = ::sigismember(&old, SIGPIPE) == 1;
}

SigpipeBlock::~SigpipeBlock() {
  if (wasBlocked_) {
    return;
  }
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGPIPE);
  sigset_t pending;
  ::sigemptyset(&pending);
  // A pending SIGPIPE must be consumed before unblocking, or it would be delivered at that moment
  // and kill the process. The zero timeout keeps sigtimedwait from waiting.
  if (::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1) {
    const timespec zero{0, 0};
    ::sigtimedwait(&set, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int PollTimeout(Clock::time_point now, Clock::time_point deadline, std::chrono::milliseconds cap) {
  if (now >= deadline) {
    return 0;
  }
  // Rounding up avoids a zero timeout, and so a busy loop, just before the deadline: 0.4 ms left
  // gives 1, and 300 ms with a cap of 25 gives 25.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  return static_cast<int>(std::min(left, cap).count());
}

void ReadAvailable(UniqueFd& fd, std::string& sink) {
  std::array<char, 65536> buffer{};
  // Loops until the descriptor is drained, so it must be non-blocking; otherwise the read after
  // the last data would hang.
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer.data(), buffer.size());
    if (got > 0) {
      sink.append(buffer.data(), static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    fd.Reset();
    return;
  }
}

} // namespace nubo::testing::detail
