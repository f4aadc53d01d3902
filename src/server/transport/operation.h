#pragma once

// Blocking use of asynchronous operations: the only way to bound them in time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

namespace nubo::server {

// When blocking work must end, and the text to report when it does.
struct Deadline {
  std::optional<std::chrono::steady_clock::time_point> at;
  std::string expiredText;
  // When set, another thread may raise it to end the work early, as if the deadline had passed.
  const std::atomic<bool>* cancelled = nullptr;

  // The earlier of the two; an unset one never wins. A cancellation flag of either is kept.
  static Deadline Earlier(Deadline a, Deadline b) {
    const std::atomic<bool>* cancelled = a.cancelled != nullptr ? a.cancelled : b.cancelled;
    Deadline earlier = (!a.at || (b.at && *b.at < *a.at)) ? std::move(b) : std::move(a);
    earlier.cancelled = cancelled;
    return earlier;
  }
};

// How often blocking work looks at a cancellation flag.
inline constexpr auto kCancelCheckInterval = std::chrono::milliseconds(20);

struct OperationResult {
  boost::system::error_code error;
  bool expired = false; // the deadline passed first; `error` is then the aborted operation's
};

// Starts one operation with `initiate(handler)` and runs `context` until it completes. The handler
// accepts (error_code, anything...). When the deadline passes or the work is cancelled first, `abort()`
// must make the operation complete (closing its socket does) and the result is marked expired.
// `context` must not be run elsewhere meanwhile.
template <class Initiate, class Abort>
OperationResult RunOperation(boost::asio::io_context& context, const Deadline& deadline, Initiate&& initiate,
                             Abort&& abort) {
  std::optional<boost::system::error_code> error;
  context.restart();
  std::forward<Initiate>(initiate)([&error](boost::system::error_code ec, auto&&...) { error = ec; });
  OperationResult result;
  const auto isCancelled = [&deadline] {
    return deadline.cancelled != nullptr && deadline.cancelled->load(std::memory_order_relaxed);
  };
  if (deadline.cancelled != nullptr) {
    // In short slices, to see the flag.
    while (!error && !context.stopped() && !isCancelled()) {
      auto until = std::chrono::steady_clock::now() + kCancelCheckInterval;
      if (deadline.at) {
        if (std::chrono::steady_clock::now() >= *deadline.at) {
          break;
        }
        until = std::min(until, *deadline.at);
      }
      context.run_until(until);
    }
    if (!error) {
      result.expired = true;
      std::forward<Abort>(abort)();
      context.restart();
      context.run();
    }
  } else if (deadline.at) {
    context.run_until(*deadline.at);
    if (!error) {
      result.expired = true;
      std::forward<Abort>(abort)();
      context.restart();
      context.run();
    }
  } else {
    context.run();
  }
  result.error = error.value_or(boost::asio::error::operation_aborted);
  return result;
}

} // namespace nubo::server
