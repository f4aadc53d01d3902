#pragma once

#include <memory>
#include <optional>

#include "util/result.h"

namespace nubo::cli {

struct WindowSize {
  unsigned short rows = 0;
  unsigned short columns = 0;
};

// Restores the terminal mode it was made for when it goes out of scope.
class TerminalModeGuard {
public:
  virtual ~TerminalModeGuard() = default;
};

// The terminal the process runs in, behind an interface so that commands can be driven in tests
// without one.
class Terminal {
public:
  virtual ~Terminal() = default;
  virtual bool StdinIsTerminal() const = 0;
  virtual bool StdoutIsTerminal() const = 0;
  // The window size of the terminal on standard output, when there is one.
  virtual std::optional<WindowSize> Size() const = 0;
  // Switches standard input to raw mode (no echo, no line editing, no signals) until the guard dies.
  virtual util::Result<std::unique_ptr<TerminalModeGuard>> MakeRaw() = 0;
  // Switches echo off on standard input until the guard dies.
  virtual util::Result<std::unique_ptr<TerminalModeGuard>> DisableEcho() = 0;
};

// The process's own terminal: standard input and output file descriptors.
class SystemTerminal final : public Terminal {
public:
  bool StdinIsTerminal() const override;
  bool StdoutIsTerminal() const override;
  std::optional<WindowSize> Size() const override;
  util::Result<std::unique_ptr<TerminalModeGuard>> MakeRaw() override;
  util::Result<std::unique_ptr<TerminalModeGuard>> DisableEcho() override;
};

} // namespace nubo::cli
