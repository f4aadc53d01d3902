/*
 * Turns signals and cross-thread notices into pipe readiness that poll() can wait for. Raising an
 * Event writes a byte that nothing here reads back, so the pipe stays readable. SignalCatcher
 * connects its own Event to the handler through two process-wide atomics, which is why only one
 * catcher may exist at a time.
 */
#include "cli/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace nubo::cli {
namespace {

// What the handler reaches: lock-free atomics only, as a signal handler may touch nothing else.
std::atomic<const Event*> gCatching{nullptr};
std::atomic<int> gFirstSignal{0};
static_assert(std::atomic<const Event*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void OnSignal(int signal) {
  // The write in Raise() may change errno under the interrupted code.
  const int saved = errno;
  int none = 0;
  // Only the first signal replaces the 0, and it is stored before the event is raised, so whoever
  // sees Caught() raised finds a non-zero Signal().
  gFirstSignal.compare_exchange_strong(none, signal);
  if (const Event* event = gCatching.load()) {
    event->Raise();
  }
  errno = saved;
}

} // namespace

Event::Event() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot create a pipe");
  }
  read_ = fds[0];
  write_ = fds[1];
}

Event::~Event() {
  ::close(read_);
  ::close(write_);
}

void Event::Raise() const {
  const char byte = 1;
  // A full pipe is already readable: nothing is lost when the write fails.
  [[maybe_unused]] const ssize_t written = ::write(write_, &byte, 1);
}

bool Event::IsRaised() const { return WaitAny({this}, std::chrono::milliseconds(0)).has_value(); }

std::optional<std::size_t> WaitAny(std::initializer_list<const Event*> events,
                                   std::optional<std::chrono::milliseconds> timeout) {
  std::vector<pollfd> watched;
  for (const Event* event : events) {
    watched.push_back(pollfd{event->Fd(), POLLIN, 0});
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  for (;;) {
    int wait = -1;
    if (timeout) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      wait = static_cast<int>(left < 0 ? 0 : left);
    }
    const int ready = ::poll(watched.data(), watched.size(), wait);
    if (ready > 0) {
      for (std::size_t i = 0; i < watched.size(); ++i) {
        if (watched[i].revents != 0) {
          return i;
        }
      }
    }
    // An interrupted poll goes round again with the time that is left; any other failure is
    // reported like a timeout.
    if (ready == 0 || (ready < 0 && errno != EINTR)) {
      return std::nullopt;
    }
  }
}

SignalCatcher::SignalCatcher(std::vector<int> signals, AfterSignal after) : signals_(std::move(signals)) {
  gFirstSignal = 0;
  gCatching = &caught_;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = after == AfterSignal::kRestartReads ? SA_RESTART : 0;
  previous_.resize(signals_.size());
  installed_.resize(signals_.size());
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    struct sigaction current {};
    if (::sigaction(signals_[i], nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      // Only a signal marked here has a `previous_` entry for the destructor to put back.
      installed_[i] = ::sigaction(signals_[i], &action, &previous_[i]) == 0;
    }
  }
}

SignalCatcher::~SignalCatcher() {
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    if (installed_[i]) {
      ::sigaction(signals_[i], &previous_[i], nullptr);
    }
  }
  // Cleared once the dispositions are back, while `caught_` still exists.
  gCatching = nullptr;
}

int SignalCatcher::Signal() const { return gFirstSignal.load(); }

} // namespace nubo::cli
