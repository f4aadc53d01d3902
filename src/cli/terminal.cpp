/*
 * Wraps the terminal calls on the process's standard descriptors: mode changes, window size and
 * waiting for input. A mode change starts from a saved termios, and an object handed to the caller
 * puts that copy back when destroyed, so the object must live as long as the mode is needed.
 */
#include "cli/terminal.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "cli/signals.h"

namespace nubo::cli {
namespace {

class TermiosGuard final : public TerminalModeGuard {
public:
  TermiosGuard(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  // TCSAFLUSH also drops input that arrived but was not read, so keys typed under the changed mode
  // do not reach the next reader.
  ~TermiosGuard() override { ::tcsetattr(fd_, TCSAFLUSH, &saved_); }
  TermiosGuard(const TermiosGuard&) = delete;
  TermiosGuard& operator=(const TermiosGuard&) = delete;

private:
  int fd_;
  termios saved_;
};

template <typename Change>
util::Result<std::unique_ptr<TerminalModeGuard>> changeMode(int fd, Change change) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    return util::Error(std::string("cannot read terminal mode: ") + std::strerror(errno));
  }
  termios changed = saved;
  change(changed);
  if (::tcsetattr(fd, TCSAFLUSH, &changed) != 0) {
    return util::Error(std::string("cannot change terminal mode: ") + std::strerror(errno));
  }
  // The guard carries the mode found on entry; a caller that drops the result restores that mode
  // at once.
  return std::unique_ptr<TerminalModeGuard>(std::make_unique<TermiosGuard>(fd, saved));
}

class SystemSessionTerminal final : public SessionTerminal {
public:
  SystemSessionTerminal(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  // TCSANOW keeps input that has not been read yet, unlike the flush in TermiosGuard.
  ~SystemSessionTerminal() override { ::tcsetattr(fd_, TCSANOW, &saved_); }
  SystemSessionTerminal(const SystemSessionTerminal&) = delete;
  SystemSessionTerminal& operator=(const SystemSessionTerminal&) = delete;

  util::Status MakeRaw() override {
    // Built from the mode saved at opening, so a second call gives the same result.
    termios raw = saved_;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
      return util::Error(std::strerror(errno));
    }
    return {};
  }

  util::Result<WindowSize> Size() const override {
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0) {
      return util::Error(std::strerror(errno));
    }
    return WindowSize{ws.ws_row, ws.ws_col};
  }

private:
  int fd_;
  termios saved_;
};

} // namespace

std::unique_ptr<SessionTerminal> SystemTerminal::OpenSessionTerminal() {
  // Standard error is tried first, so a terminal can still be found when input and output are
  // redirected.
  for (const int fd : {STDERR_FILENO, STDOUT_FILENO, STDIN_FILENO}) {
    termios saved{};
    if (::isatty(fd) == 1 && ::tcgetattr(fd, &saved) == 0) {
      return std::make_unique<SystemSessionTerminal>(fd, saved);
    }
  }
  return nullptr;
}

bool SystemTerminal::StdinIsTerminal() const { return ::isatty(STDIN_FILENO) == 1; }

bool SystemTerminal::StdoutIsTerminal() const { return ::isatty(STDOUT_FILENO) == 1; }

bool SystemTerminal::WaitForInput(const Event& stop) {
  for (;;) {
    std::array<pollfd, 2> watched{pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{stop.Fd(), POLLIN, 0}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return true; // the read that follows reports the failure
    }
    // When both are ready the stop event wins. A hang-up on standard input without a stop gives
    // true, and the read then meets it.
    return watched[1].revents == 0;
  }
}

bool SystemTerminal::ResumeAfterEndOfInput() {
  // A hung-up terminal no longer answers isatty, so its end stays final.
  if (!StdinIsTerminal() || std::ferror(stdin) != 0) {
    return false;
  }
  // std::cin reads through C stdio, whose end-of-file flag is sticky.
  std::clearerr(stdin);
  return true;
}

std::optional<WindowSize> SystemTerminal::Size() const {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) {
    return std::nullopt;
  }
  return WindowSize{ws.ws_row, ws.ws_col};
}

util::Result<std::unique_ptr<TerminalModeGuard>> SystemTerminal::MakeRaw() {
  // cfmakeraw also turns off the signal keys, so Ctrl-C arrives as a byte instead of raising
  // SIGINT.
  return changeMode(STDIN_FILENO, [](termios& t) { ::cfmakeraw(&t); });
}

util::Result<std::unique_ptr<TerminalModeGuard>> SystemTerminal::DisableEcho() {
  return changeMode(STDIN_FILENO, [](termios& t) {
    // Typed text is hidden, while line mode is set so that a read still ends at Enter. The signal
    // keys stay as they were found.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    t.c_lflag |= static_cast<tcflag_t>(ICANON);
  });
}

} // namespace nubo::cli
