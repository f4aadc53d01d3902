#pragma once

#include <memory>
#include <sstream>

#include "cli/io.h"
#include "cli/terminal.h"

namespace nubo::testing {

// A terminal that is never a TTY unless told, and remembers the mode changes asked of it.
class FakeTerminal final : public cli::Terminal {
public:
  bool stdinIsTerminal = false;
  bool stdoutIsTerminal = false;
  std::optional<cli::WindowSize> size;
  int activeModeChanges = 0;

  bool StdinIsTerminal() const override { return stdinIsTerminal; }
  bool StdoutIsTerminal() const override { return stdoutIsTerminal; }
  std::optional<cli::WindowSize> Size() const override { return size; }
  util::Result<std::unique_ptr<cli::TerminalModeGuard>> MakeRaw() override { return guard(); }
  util::Result<std::unique_ptr<cli::TerminalModeGuard>> DisableEcho() override { return guard(); }

private:
  class Guard final : public cli::TerminalModeGuard {
  public:
    explicit Guard(int& active) : active_(active) { ++active_; }
    ~Guard() override { --active_; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    int& active_;
  };
  util::Result<std::unique_ptr<cli::TerminalModeGuard>> guard() {
    return std::unique_ptr<cli::TerminalModeGuard>(std::make_unique<Guard>(activeModeChanges));
  }
};

// Standard streams of plain buffers and a fake terminal, for driving handlers in-process.
struct FakeIo {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  FakeTerminal terminal;
  cli::IoContext io{in, out, err, terminal};

  explicit FakeIo(const std::string& input = "") : in(input) {}
};

} // namespace nubo::testing
