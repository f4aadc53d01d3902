#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "cli/io.h"

namespace nubo::cli {

// A one-line progress indicator: "PREFIX... -" redrawn every 100 ms, ended by "PREFIX    successful"
// or "PREFIX    failed". The caller prints nothing on `out` between Show and Stop. In plain progress
// only the final line is written (at once, no frames); in quiet progress nothing is. Controls in the
// prefix are shown, not obeyed (util::TerminalSafe, line breaks replaced).
class Spinner {
public:
  Spinner(std::ostream& out, std::string prefix, Progress progress = Progress::kAnimated);
  // On the command's standard output, showing progress as its settings ask.
  Spinner(const IoContext& io, std::string prefix)
      : Spinner(io.out, std::move(prefix), io.settings.SpinnerProgress()) {}
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Starts the animation and returns at once.
  void Show();
  void Success() { Stop(true); }
  void Failure() { Stop(false); }
  // Ends the animation with the final line, written before this returns; returns no sooner than
  // 500 ms after it was called.
  void Stop(bool success);
  // Makes a stopped spinner fresh again with a new prefix, ready to be shown.
  void Reset(std::string prefix);

  const std::string& Prefix() const { return prefix_; }

private:
  void animate();
  void join();

  std::ostream& out_;
  std::string prefix_;
  Progress progress_;
  std::atomic<bool> done_{false};
  std::atomic<bool> success_{false};
  std::atomic<bool> abandoned_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

} // namespace nubo::cli
