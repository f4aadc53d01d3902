#include "cli/spinner.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "util/terminal_text.h"

namespace nubo::cli {
namespace {

constexpr std::string_view kFrames = "-\\|/";
constexpr auto kFrameInterval = std::chrono::milliseconds(100);
constexpr auto kStopDelay = std::chrono::milliseconds(500);

// A prefix may name projects and services; on one line, so that each frame overwrites the last.
std::string safePrefix(std::string prefix) {
  if (util::FindTerminalUnsafe(prefix, util::LineBreaks::kReplace) == std::string::npos) {
    return prefix;
  }
  return util::TerminalSafe(prefix, util::LineBreaks::kReplace);
}

} // namespace

Spinner::Spinner(std::ostream& out, std::string prefix, Progress progress)
    : out_(out), prefix_(safePrefix(std::move(prefix))), progress_(progress) {}

Spinner::~Spinner() {
  // Shown and never stopped: end the thread without a final line rather than leave it running.
  abandoned_ = true;
  join();
}

void Spinner::Show() {
  if (progress_ != Progress::kAnimated || thread_.joinable()) {
    return;
  }
  thread_ = std::thread([this] { animate(); });
}

void Spinner::Stop(bool success) {
  // The pause only lets a person see the last frame; without frames there is nothing to see.
  if (progress_ != Progress::kAnimated) {
    if (progress_ == Progress::kPlain && !done_.exchange(true)) {
      out_ << prefix_ << "    " << (success ? "successful" : "failed") << '\n' << std::flush;
    }
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStopDelay;
  success_ = success;
  done_ = true;
  join();
  std::this_thread::sleep_until(deadline);
}

void Spinner::Reset(std::string prefix) {
  join();
  prefix_ = safePrefix(std::move(prefix));
  success_ = false;
  done_ = false;
}

void Spinner::join() {
  {
    // Taking the lock orders the flag change before the thread's next wait.
    std::lock_guard<std::mutex> lock(mutex_);
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void Spinner::animate() {
  const std::string display = prefix_.empty() ? std::string() : prefix_ + "...";
  for (std::size_t frame = 0;; frame = (frame + 1) % kFrames.size()) {
    if (abandoned_) {
      return;
    }
    if (done_) {
      out_ << '\r' << prefix_ << "    " << (success_ ? "successful" : "failed") << '\n' << std::flush;
      return;
    }
    out_ << '\r' << display << ' ' << kFrames[frame] << std::flush;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, kFrameInterval, [this] { return done_.load() || abandoned_.load(); });
  }
}

} // namespace nubo::cli
