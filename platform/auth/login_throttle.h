#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace nubo::platform {

// Bounds password guessing: after `maxFailures` failed logins for one address within `window`, that
// address is refused until the window has passed since its first failure. A success clears it.
class LoginThrottle {
public:
  using Clock = std::chrono::steady_clock;

  explicit LoginThrottle(int maxFailures = 10, Clock::duration window = std::chrono::minutes(15))
      : maxFailures_(maxFailures), window_(window) {}

  bool Allowed(const std::string& email, Clock::time_point now);
  void Failed(const std::string& email, Clock::time_point now);
  void Succeeded(const std::string& email);

private:
  struct Record {
    int failures = 0;
    Clock::time_point first;
  };

  // Drops records whose window has passed, so addresses tried once do not pile up.
  void forgetExpired(Clock::time_point now);

  int maxFailures_;
  Clock::duration window_;
  std::mutex mutex_;
  std::map<std::string, Record> records_;
};

} // namespace nubo::platform
