#pragma once

#include <memory>
#include <optional>

#include "util/result.h"

namespace nubo::cli {

class Event;

struct WindowSize {
  unsigned short rows = 0;
  unsigned short columns = 0;
};

// Restores the terminal mode it was made for when it goes out of scope.
class TerminalModeGuard {
public:
  virtual ~TerminalModeGuard() = default;
};

// A terminal device of the process as a remote session uses it. The mode it had when obtained comes
// back when it is destroyed, whatever was changed meanwhile.
class SessionTerminal {
public:
  virtual ~SessionTerminal() = default;
  // No echo, no line editing, no signal keys, no output processing, 8-bit characters, reads return
  // after one byte.
  virtual util::Status MakeRaw() = 0;
  virtual util::Result<WindowSize> Size() const = 0;
};

// The terminal the process runs in, behind an interface so that commands can be driven in tests
// without one.
class Terminal {
public:
  virtual ~Terminal() = default;
  virtual bool StdinIsTerminal() const = 0;
  virtual bool StdoutIsTerminal() const = 0;
  // Called once standard input reported its end. On a terminal that end is Ctrl+D, which ends one
  // answer only: standard input is made readable again and true returned. False when the end is final
  // (not a terminal, or a read error).
  virtual bool ResumeAfterEndOfInput() = 0;
  // Waits until standard input has something to read (a line, Ctrl+D, a hang-up) or `stop` is raised;
  // false when `stop` was.
  virtual bool WaitForInput(const Event& stop) = 0;
  // The window size of the terminal on standard output, when there is one.
  virtual std::optional<WindowSize> Size() const = 0;
  // Switches standard input to raw mode (no echo, no line editing, no signals) until the guard dies.
  virtual util::Result<std::unique_ptr<TerminalModeGuard>> MakeRaw() = 0;
  // Switches echo off on standard input until the guard dies.
  virtual util::Result<std::unique_ptr<TerminalModeGuard>> DisableEcho() = 0;
  // The first of standard error, output and input that is a terminal; nullptr when none is.
  virtual std::unique_ptr<SessionTerminal> OpenSessionTerminal() = 0;
};

// The process's own terminal: standard input and output file descriptors, standard input read through
// std::cin.
class SystemTerminal final : public Terminal {
public:
  bool StdinIsTerminal() const override;
  bool StdoutIsTerminal() const override;
  bool ResumeAfterEndOfInput() override;
  bool WaitForInput(const Event& stop) override;
  std::optional<WindowSize> Size() const override;
  util::Result<std::unique_ptr<TerminalModeGuard>> MakeRaw() override;
  util::Result<std::unique_ptr<TerminalModeGuard>> DisableEcho() override;
  std::unique_ptr<SessionTerminal> OpenSessionTerminal() override;
};

} // namespace nubo::cli
