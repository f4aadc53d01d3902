#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <vector>

namespace nubo::cli {

// A flag that one thread (or a signal handler) raises and another waits for; once raised it stays
// raised.
class Event {
public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Thread-safe and async-signal-safe.
  void Raise() const;
  bool IsRaised() const;
  // Readable once raised, for poll().
  int Fd() const { return read_; }

private:
  int read_ = -1;
  int write_ = -1;
};

// The index of the first of `events` that is raised, waiting at most `timeout` (for ever without);
// nullopt when the time ran out.
std::optional<std::size_t> WaitAny(std::initializer_list<const Event*> events,
                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// What a blocking read elsewhere does when a caught signal arrives.
enum class AfterSignal { kRestartReads, kInterruptReads };

// Catches `signals` while alive, whichever thread they are delivered to, and puts the previous
// dispositions back afterwards. The first caught signal raises Caught(). A signal the process was
// started ignoring (nohup) stays ignored. One catcher at a time.
class SignalCatcher {
public:
  explicit SignalCatcher(std::vector<int> signals, AfterSignal after = AfterSignal::kRestartReads);
  ~SignalCatcher();
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

  const Event& Caught() const { return caught_; }
  // The first signal caught; 0 when none was.
  int Signal() const;

private:
  Event caught_;
  std::vector<int> signals_;
  std::vector<struct sigaction> previous_;
  std::vector<bool> installed_;
};

} // namespace nubo::cli
