#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/commands/deployments.h"
#include "cli/messages.h"
#include "cli/signals.h"
#include "cli/usage.h"
#include "server/streams.h"

namespace nubo::cli::commands {
namespace {

constexpr std::size_t kInputChunk = 8192;
constexpr auto kCloseGrace = std::chrono::seconds(1);

const std::vector<int>& terminationSignals() {
  static const std::vector<int> kSignals{SIGHUP, SIGINT, SIGTERM, SIGQUIT};
  return kSignals;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// The remote command's exit status from a close reason; 1 when it is not a decimal integer.
int exitStatusOf(const std::string& reason) {
  int status = 0;
  const char* first = reason.data();
  const char* last = reason.data() + reason.size();
  if (first != last && *first == '+') {
    ++first;
  }
  const auto [end, ec] = std::from_chars(first, last, status);
  if (first == last || ec != std::errc() || end != last) {
    return 1;
  }
  return status;
}

// What the output task hands over, set at most once before `done` is raised: the exit status, or why
// the connection was lost.
struct Handoff {
  Event done;
  std::mutex mutex;
  std::optional<int> exitStatus;
  std::optional<std::string> lost;
};

// Writes the output as it arrives: each batch the connection hands over (bounded, never a whole
// message held) in one write, flushed at once.
void pumpStdout(IoContext& io, server::WebsocketConnection& connection, Handoff& handoff) {
  for (;;) {
    auto received = connection.ReadAvailable();
    if (!received) {
      const std::lock_guard lock(handoff.mutex);
      if (const auto close = connection.PeerClose(); close && close->code == server::kExecStatusCloseCode) {
        handoff.exitStatus = exitStatusOf(close->reason);
      } else {
        handoff.lost = connection.Lost();
      }
      break;
    }
    WriteOutput(io.out, *received);
    if (!io.out) {
      break;
    }
  }
  io.out.flush();
  connection.Close();
  handoff.done.Raise();
}

// Reads what is available from `in`, at most `buffer.size()` bytes, waiting for at least one; 0 at the
// end of input or once `stop` is raised.
std::size_t readInput(std::istream& in, std::array<char, kInputChunk>& buffer, const Event& stop) {
  if (in.rdbuf() == std::cin.rdbuf()) {
    // The process's standard input: read the descriptor itself, as the stream would wait to fill its
    // buffer rather than pass on what was typed, and could not be stopped.
    for (;;) {
      std::array<pollfd, 2> watched{pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{stop.Fd(), POLLIN, 0}};
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return 0;
      }
      if (watched[1].revents != 0) {
        return 0;
      }
      const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) {
        continue;
      }
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
  }
  std::streambuf* source = in.rdbuf();
  if (stop.IsRaised() || source == nullptr || source->sgetc() == std::char_traits<char>::eof()) {
    return 0;
  }
  const std::streamsize available = std::max<std::streamsize>(source->in_avail(), 1);
  const auto wanted = std::min<std::streamsize>(available, static_cast<std::streamsize>(buffer.size()));
  return static_cast<std::size_t>(source->sgetn(buffer.data(), wanted));
}

void pumpStdin(IoContext& io, server::WebsocketConnection& connection, const Event& stop) {
  std::array<char, kInputChunk> buffer{};
  for (;;) {
    const std::size_t got = readInput(io.in, buffer, stop);
    if (got == 0) {
      break;
    }
    if (!connection.WriteBinary(std::string_view(buffer.data(), got))) {
      connection.Close();
      return;
    }
  }
  if (!stop.IsRaised()) {
    // The end of the input ends the session, but the output of what was sent is still on its way:
    // the output side goes on until the platform's close.
    if (!connection.CloseSending(server::kNormalCloseCode)) {
      connection.Close();
    }
  }
}

// Runs the open session to its end: the exit status when the platform sent one, 1 when the connection
// was lost, and for a termination signal the platform's status if its close brings one within the
// grace, else 128 + the signal's number as a shell reports an interrupted program.
std::optional<int> runSession(IoContext& io, server::WebsocketConnection& connection, bool interactive,
                              const SignalCatcher& signals) {
  Handoff handoff;
  Event stopInput;
  std::thread output([&] { pumpStdout(io, connection, handoff); });
  std::optional<std::thread> input;
  if (interactive) {
    input.emplace([&] { pumpStdin(io, connection, stopInput); });
  }

  std::optional<int> result;
  if (WaitAny({&handoff.done, &signals.Caught()}) == std::size_t{0}) {
    const std::lock_guard lock(handoff.mutex);
    result = handoff.exitStatus;
    if (!result && handoff.lost) {
      PrintError(io.err, "\nConnection to the platform lost: {}\n", *handoff.lost);
      result = 1;
    }
  } else {
    (void)connection.WriteClose(server::kNormalCloseCode, "");
    const bool ended = WaitAny({&handoff.done}, kCloseGrace).has_value();
    const std::lock_guard lock(handoff.mutex);
    result = ended && handoff.exitStatus ? *handoff.exitStatus : 128 + signals.Signal();
  }

  stopInput.Raise();
  connection.Close();
  output.join();
  if (input) {
    input->join();
  }
  return result;
}

util::Result<std::optional<int>> execute(const Deployments& d, const ExecOptions& options, IoContext& io) {
  std::vector<std::string> args = options.args;
  // "exec api -- ls -la": the "--" only marks where the remote command starts.
  if (args.size() >= 2 && args[1] == "--") {
    args.erase(args.begin() + 1);
  }
  if (args.size() < 2) {
    return UsageError(fmt::format("requires at least 2 arguments, only received {}", args.size()));
  }
  auto project = ProjectOrDefault(d.s, d.c.Account, {options.project, options.projectSet},
                                  DefaultProjectStyle::kSilent, io);
  if (!project) {
    return project.Err();
  }

  server::ExecQuery query;
  query["project"] = {*project};
  query["service"] = {args[0]};
  query["command"] = std::vector<std::string>(args.begin() + 1, args.end());
  query["container"] = {options.container};
  query["detach"] = {boolText(options.detach)};
  query["interactive"] = {boolText(options.interactive)};
  query["tty"] = {boolText(options.tty)};

  // Restores the terminal's present mode when it goes, on every way out.
  const std::unique_ptr<SessionTerminal> terminal = io.terminal.OpenSessionTerminal();
  const bool raw = options.tty && options.interactive && !options.detach;
  // With a raw terminal the signals are caught before the mode changes, so that none can end the
  // process with the terminal left raw.
  std::optional<SignalCatcher> signals;
  if (raw) {
    signals.emplace(terminationSignals());
  }
  if (options.tty) {
    if (!terminal) {
      return util::Error("cannot allocate a pseudo-TTY: none of standard error, standard output and standard "
                         "input is a terminal");
    }
    if (raw) {
      if (auto set = terminal->MakeRaw(); !set) {
        return util::Error(fmt::format("failed to set tty: {}", set.Err().Message()));
      }
    }
    auto size = terminal->Size();
    if (!size) {
      return util::Error(
          fmt::format("failed to get the window size of the terminal: {}", size.Err().Message()));
    }
    query["width"] = {std::to_string(size->columns)};
    query["height"] = {std::to_string(size->rows)};
  }

  auto connection = server::Exec(d.s, query);
  if (!connection) {
    return connection.Err();
  }
  if (!signals) {
    signals.emplace(terminationSignals());
  }
  return runSession(io, **connection, options.interactive, *signals);
}

} // namespace

Outcome Deployments::Exec(const ExecOptions& options, IoContext& io) const {
  auto status = execute(*this, options, io);
  if (!status) {
    return Reported(io.err, status.Err());
  }
  // The remote command's status becomes the process's.
  return *status ? Outcome::Exit(**status, "") : Outcome::Success();
}

} // namespace nubo::cli::commands
