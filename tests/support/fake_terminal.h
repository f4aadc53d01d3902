#pragma once

#include <memory>
#include <sstream>

#include "cli/io.h"
#include "cli/signals.h"
#include "cli/terminal.h"

namespace nubo::testing {

// A terminal that is never a TTY unless told, and remembers the mode changes asked of it.
class FakeTerminal final : public cli::Terminal {
public:
  bool stdinIsTerminal = false;
  bool stdoutIsTerminal = false;
  // Standard input's end is final even on a terminal, as after a hang-up; else Ctrl+D only ends a read.
  bool hungUp = false;
  std::optional<cli::WindowSize> size;
  int activeModeChanges = 0;
  // The session terminal: offered when set; `sessionRaw` tells whether it is in raw mode now.
  bool hasSessionTerminal = false;
  bool sessionRaw = false;
  int sessionsOpen = 0;

  bool StdinIsTerminal() const override { return stdinIsTerminal; }
  bool StdoutIsTerminal() const override { return stdoutIsTerminal; }
  bool ResumeAfterEndOfInput() override { return stdinIsTerminal && !hungUp; }
  bool WaitForInput(const cli::Event& stop) override { return !stop.IsRaised(); }
  std::optional<cli::WindowSize> Size() const override { return size; }
  util::Result<std::unique_ptr<cli::TerminalModeGuard>> MakeRaw() override { return guard(); }
  util::Result<std::unique_ptr<cli::TerminalModeGuard>> DisableEcho() override { return guard(); }
  std::unique_ptr<cli::SessionTerminal> OpenSessionTerminal() override {
    if (!hasSessionTerminal) {
      return nullptr;
    }
    return std::make_unique<Session>(*this);
  }

private:
  class Session final : public cli::SessionTerminal {
  public:
    explicit Session(FakeTerminal& owner) : owner_(owner), wasRaw_(owner.sessionRaw) {
      ++owner_.sessionsOpen;
    }
    ~Session() override {
      owner_.sessionRaw = wasRaw_;
      --owner_.sessionsOpen;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    util::Status MakeRaw() override {
      owner_.sessionRaw = true;
      return {};
    }
    util::Result<cli::WindowSize> Size() const override {
      if (!owner_.size) {
        return util::Error("not a terminal");
      }
      return *owner_.size;
    }

  private:
    FakeTerminal& owner_;
    bool wasRaw_;
  };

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
