#pragma once

// Blocking use of asynchronous operations: the only way to bound them in time.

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

  // The earlier of the two; an unset one never wins.
  static Deadline Earlier(Deadline a, Deadline b) {
    if (!a.at || (b.at && *b.at < *a.at)) {
      return b;
    }
    return a;
  }
};

struct OperationResult {
  boost::system::error_code error;
  bool expired = false; // the deadline passed first; `error` is then the aborted operation's
};

// Starts one operation with `initiate(handler)` and runs `context` until it completes. The handler
// accepts (error_code, anything...). When the deadline passes first, `abort()` must make the operation
// complete (closing its socket does) and the result is marked expired. `context` must not be run
// elsewhere meanwhile.
template <class Initiate, class Abort>
OperationResult RunOperation(boost::asio::io_context& context, const Deadline& deadline, Initiate&& initiate,
                             Abort&& abort) {
  std::optional<boost::system::error_code> error;
  context.restart();
  std::forward<Initiate>(initiate)([&error](boost::system::error_code ec, auto&&...) { error = ec; });
  OperationResult result;
  if (deadline.at) {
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
