/*
 * Runs a child process to its end from a single polling loop that feeds its input, collects both
 * outputs and watches the clock. RunProcess sets up the descriptors first, launches the child,
 * drops its own copies of the child's ends, and then loops until the child has exited and its
 * output is drained. The exit status is collected last, after the final kill of the process group.
 * Setup and launch failures come back in the result's error text, with the exit code left at -1.
 */
#include "support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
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

// Writes what the pipe takes; closes it once everything is written or the reader is gone.
void writeAvailable(UniqueFd& fd, const std::string& input, size_t& offset) {
  // The offset belongs to the caller, so a full pipe just ends this call and the next one resumes
  // at the first unwritten byte. With empty input the loop is skipped and the pipe closes at once,
  // which the child sees as end of input.
  while (offset < input.size()) {
    const ssize_t put = ::write(fd.Get(), input.data() + offset, input.size() - offset);
    if (put > 0) {
      offset += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    break; // EPIPE: the child stopped reading
  }
  fd.Reset();
}

} // namespace

std::map<std::string, std::string> DefaultEnvironment(const std::filesystem::path& home) {
  return {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TZ", "UTC"}};
}

ProcessResult RunProcess(const ProcessOptions& options) {
  ProcessResult result;
  detail::Pipe in;
  detail::Pipe out;
  detail::Pipe err;
  UniqueFd devNull;
  std::optional<std::string> problem;
  if (options.standardInput) {
    problem = detail::MakePipe(in);
  } else {
    devNull = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.IsOpen()) {
      problem = std::string("open /dev/null: ") + std::strerror(errno);
    }
  }
  if (!problem) {
    problem = detail::MakePipe(out);
  }
  if (!problem) {
    problem = detail::MakePipe(err);
  }
  if (problem) {
    result.error = *problem;
    return result;
  }

  // Writing to a pipe whose reader has gone raises SIGPIPE, whose default action would end the
  // test process; writeAvailable relies on getting EPIPE instead.
  detail::SigpipeBlock sigpipeBlock;
  detail::LaunchPlan plan;
  plan.executable = options.executable;
  plan.args = options.args;
  plan.environment = options.environment;
  if (options.workingDirectory) {
    plan.workingDirectory = options.workingDirectory->string();
  }
  plan.stdinFd = options.standardInput ? in.read.Get() : devNull.Get();
  plan.stdoutFd = out.write.Get();
  plan.stderrFd = err.write.Get();
  const detail::Launched launched = detail::Launch(plan);
  // The child holds its own copies now. A write end kept open here would keep the output pipes
  // from ever reporting end of file, and a kept read end would hide that the child stopped
  // reading.
  in.read.Reset();
  out.write.Reset();
  err.write.Reset();
  devNull.Reset();
  if (!launched.error.empty()) {
    result.error = launched.error;
    return result;
  }
  const pid_t pid = launched.pid;

  // A blocking write of large input could deadlock: the child stuck on a full output pipe, this
  // process stuck on a full input pipe.
  for (UniqueFd* fd : {&in.write, &out.read, &err.read}) {
    if (fd->IsOpen()) {
      detail::SetNonBlocking(fd->Get());
    }
  }
  const std::string noInput;
  const std::string& input = options.standardInput ? *options.standardInput : noInput;
  size_t inputOffset = 0;

  const auto deadline = Clock::now() + options.timeout;
  bool exited = false;
  Clock::time_point drainDeadline;
  for (;;) {
    const auto now = Clock::now();
    // Killing the group on exit ends background processes that could still hold the output pipes.
    // From here on only the drain deadline counts, and unwritten input is dropped.
    if (!exited && detail::HasExited(pid)) {
      exited = true;
      detail::KillGroup(pid);
      drainDeadline = now + kDrainGrace;
      in.write.Reset();
    } else if (!exited && !result.timedOut && now >= deadline) {
      result.timedOut = true;
      detail::KillGroup(pid);
    }
    const bool pipesOpen = out.read.IsOpen() || err.read.IsOpen();
    // A descendant that moved to another process group survives the kill and may hold a pipe open,
    // so the drain is limited by time as well as by end of file.
    if (exited && (!pipesOpen || now >= drainDeadline)) {
      break;
    }

    // The two arrays run in parallel: owners[i] is the descriptor behind fds[i]. Closed
    // descriptors are left out, so positions vary from turn to turn.
    std::array<pollfd, 3> fds{};
    std::array<UniqueFd*, 3> owners{};
    nfds_t count = 0;
    for (UniqueFd* fd : {&out.read, &err.read}) {
      if (fd->IsOpen()) {
        fds[count] = pollfd{fd->Get(), POLLIN, 0};
        owners[count++] = fd;
      }
    }
    if (in.write.IsOpen()) {
      fds[count] = pollfd{in.write.Get(), POLLOUT, 0};
      owners[count++] = &in.write;
    }
    // After a timeout the deadline lies in the past and would make poll return at once, so the
    // loop would spin until the child is gone; now + kTick keeps it pausing.
    const auto wakeAt = exited ? drainDeadline : (result.timedOut ? now + kTick : deadline);
    const int ready = ::poll(fds.data(), count, detail::PollTimeout(now, wakeAt, kTick));
    // Covers both an elapsed wait and an interrupted call; either way the exit and deadline checks
    // at the top run again.
    if (ready <= 0) {
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Hang-ups and errors arrive in revents without being asked for, and are handled like
      // readiness so that the read or write discovers the end.
      if (fds[i].revents == 0) {
        continue;
      }
      if (owners[i] == &in.write) {
        writeAvailable(in.write, input, inputOffset);
      } else {
        ReadAvailable(*owners[i], owners[i] == &out.read ? result.out : result.err);
      }
    }
  }
  in.write.Reset();
  out.read.Reset();
  err.read.Reset();
  // Comes after the last KillGroup, because a reaped pid may be given to an unrelated process.
  const detail::ExitStatus status = detail::Reap(pid);
  result.exitCode = status.exitCode;
  result.signal = status.signal;
  return result;
}

ProcessResult RunTool(const std::string& tool, std::vector<std::string> args,
                      const std::filesystem::path& dir) {
  // Standard input and timeout keep their defaults, so the tool reads /dev/null and is killed
  // after 60 seconds.
  ProcessOptions options;
  options.executable = tool;
  options.args = std::move(args);
  options.environment = DefaultEnvironment(dir);
  options.workingDirectory = dir;
  return RunProcess(options);
}

} // namespace nubo::testing
