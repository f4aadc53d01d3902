/*
 * Runs a child on a fresh pseudo-terminal and holds a scripted conversation with it. RunInPty's
 * single loop reads the terminal into the transcript, Script matches the next awaited text there
 * and queues the reply in a pending string, and the loop writes that string as the terminal
 * accepts it. An overall deadline and one per step limit the wait, and missing either kills the
 * child's process group. After the exit, the remaining output is drained for a limited time before
 * the status is collected.
 */
#include "support/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "support/spawn.h"

namespace nubo::testing {

using detail::Clock;
using detail::kDrainGrace;
using detail::kTick;
using detail::ReadAvailable;
using detail::UniqueFd;

namespace {

// Reads errno, so it must be called directly after the failing call, before anything else can
// overwrite it.
std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

struct Terminal {
  UniqueFd master;
  UniqueFd slave;
};

// The order matters: the slave can be opened only after grantpt and unlockpt. On failure the
// descriptors opened so far stay in the Terminal, whose owner closes them.
std::optional<std::string> openTerminal(const PtyOptions& options, Terminal& terminal) {
  terminal.master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.master.IsOpen()) {
    return failure("posix_openpt");
  }
  if (::grantpt(terminal.master.Get()) != 0) {
    return failure("grantpt");
  }
  if (::unlockpt(terminal.master.Get()) != 0) {
    return failure("unlockpt");
  }
  std::array<char, 128> name{};
  if (::ptsname_r(terminal.master.Get(), name.data(), name.size()) != 0) {
    return failure("ptsname_r");
  }
  // O_NOCTTY: the slave must become the child's controlling terminal, never the test process's.
  terminal.slave = UniqueFd(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.slave.IsOpen()) {
    return failure("open terminal");
  }
  // Set before the child is launched, so a program that asks for the size at startup already gets
  // the requested one.
  winsize size{};
  size.ws_row = options.rows;
  size.ws_col = options.columns;
  if (::ioctl(terminal.master.Get(), TIOCSWINSZ, &size) != 0) {
    return failure("TIOCSWINSZ");
  }
  // The loop in RunInPty both reads and writes this descriptor, and a blocking call would keep it
  // from checking its deadlines.
  return detail::SetNonBlocking(terminal.master.Get());
}

// Sent bytes are removed from the front, leaving the unsent rest for the next call. The master
// stays open when all is written, because output is still read from it.
void writeAvailable(const UniqueFd& master, std::string& pending) {
  while (!pending.empty()) {
    const ssize_t put = ::write(master.Get(), pending.data(), pending.size());
    if (put > 0) {
      pending.erase(0, static_cast<size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    pending.clear(); // the terminal is gone
    return;
  }
}

// Plays the conversation forward as far as the transcript allows.
class Script {
public:
  // Keeps a reference to the steps, so the vector must outlive the script. The first step's time
  // starts here.
  explicit Script(const std::vector<PtyStep>& steps, Clock::time_point now) : steps_(steps) { start(now); }

  void Advance(const UniqueFd& master, const std::string& transcript, std::string& pending,
               Clock::time_point now) {
    // A step is not looked at until the previous reply is fully written, so its signal cannot
    // overtake that input. Steps that send nothing can complete several in one call.
    while (next_ < steps_.size() && pending.empty()) {
      const PtyStep& step = steps_[next_];
      // An empty waitFor matches right at searchFrom_, so such a step completes without new
      // output.
      const size_t at = transcript.find(step.waitFor, searchFrom_);
      if (at == std::string::npos) {
        return;
      }
      // With waitFor "Name: " and the transcript "Name: Name: ", the first step matches at 0 and
      // moves the start to 6, where a second identical step finds its own prompt.
      searchFrom_ = at + step.waitFor.size();
      pending += step.send;
      if (step.signal != 0) {
        // The master answers for its terminal: the group of whatever runs in the foreground there.
        const pid_t group = ::tcgetpgrp(master.Get());
        // tcgetpgrp gives -1 on failure, which negated would address process 1, and a group of 0
        // would address the test's own process group.
        if (group > 0) {
          ::kill(-group, step.signal);
        }
      }
      ++next_;
      start(now);
    }
  }

  // False once the steps are used up, after which only the overall timeout applies. Each step's
  // time runs from the completion of the one before, not from the launch.
  bool StepExpired(Clock::time_point now) const { return next_ < steps_.size() && now >= stepDeadline_; }
  std::optional<Clock::time_point> StepDeadline() const {
    return next_ < steps_.size() ? std::optional(stepDeadline_) : std::nullopt;
  }
  size_t Completed() const { return next_; }

private:
  void start(Clock::time_point now) {
    if (next_ < steps_.size()) {
      stepDeadline_ = now + steps_[next_].timeout;
    }
  }

  const std::vector<PtyStep>& steps_;
  size_t next_ = 0;
  size_t searchFrom_ = 0;
  Clock::time_point stepDeadline_;
};

} // namespace

PtyResult RunInPty(const PtyOptions& options) {
  PtyResult result;
  Terminal terminal;
  if (auto problem = openTerminal(options, terminal)) {
    result.error = *problem;
    return result;
  }

  detail::SigpipeBlock sigpipeBlock;
  detail::LaunchPlan plan;
  plan.executable = options.executable;
  plan.args = options.args;
  plan.environment = options.environment;
  if (options.workingDirectory) {
    plan.workingDirectory = options.workingDirectory->string();
  }
  plan.stdinFd = terminal.slave.Get();
  plan.stdoutFd = terminal.slave.Get();
  plan.stderrFd = terminal.slave.Get();
  plan.newSession = true;
  const detail::Launched launched = detail::Launch(plan);
  // The master only reports end of output once no slave descriptor is left, ours included.
  terminal.slave.Reset();
  if (!launched.error.empty()) {
    result.error = launched.error;
    return result;
  }
  const pid_t pid = launched.pid;

  const auto start = Clock::now();
  const auto deadline = start + options.timeout;
  Script script(options.steps, start);
  std::string pending;
  bool exited = false;
  Clock::time_point drainDeadline;
  for (;;) {
    const auto now = Clock::now();
    // Runs before the timeout check, so text read at the end of the last turn still completes its
    // step even if the deadline passed meanwhile.
    script.Advance(terminal.master, result.transcript, pending, now);
    if (!exited && detail::HasExited(pid)) {
      exited = true;
      detail::KillGroup(pid);
      // Output may still sit in the terminal after the exit, and a process outside the killed
      // group may hold the slave open, so reading goes on but only for the grace period.
      drainDeadline = now + kDrainGrace;
    } else if (!exited && !result.timedOut && (now >= deadline || script.StepExpired(now))) {
      result.timedOut = true;
      detail::KillGroup(pid);
    }
    if (exited && (!terminal.master.IsOpen() || now >= drainDeadline)) {
      break;
    }

    // POLLOUT is requested only with input waiting; an idle terminal is nearly always writable and
    // would make poll return at once each time.
    pollfd fd{terminal.master.Get(), static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    auto wakeAt = exited ? drainDeadline : (result.timedOut ? now + kTick : deadline);
    if (const auto stepDeadline = script.StepDeadline(); stepDeadline && *stepDeadline < wakeAt) {
      wakeAt = *stepDeadline;
    }
    // The child can let go of its terminal and keep running. With a count of 0 poll ignores the
    // descriptor and serves as a plain sleep until the next check.
    const nfds_t count = terminal.master.IsOpen() ? 1 : 0;
    if (::poll(&fd, count, detail::PollTimeout(now, wakeAt, kTick)) <= 0) {
      continue;
    }
    if ((fd.revents & POLLOUT) != 0) {
      writeAvailable(terminal.master, pending);
    }
    // A hang-up can arrive without POLLIN, so it also leads to a read, which finds the end of the
    // output.
    if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ReadAvailable(terminal.master, result.transcript);
    }
  }
  terminal.master.Reset();
  // Last, since the pid must still belong to the child whenever its group is killed.
  const detail::ExitStatus status = detail::Reap(pid);
  result.exitCode = status.exitCode;
  result.signal = status.signal;
  result.stepsCompleted = script.Completed();
  return result;
}

} // namespace nubo::testing
