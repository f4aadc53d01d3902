#include "auth/login_throttle.h"

namespace nubo::platform {
namespace {

constexpr std::size_t kPruneAbove = 10'000;

} // namespace

bool LoginThrottle::Allowed(const std::string& email, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = records_.find(email);
  if (found == records_.end()) {
    return true;
  }
  if (now - found->second.first >= window_) {
    records_.erase(found);
    return true;
  }
  return found->second.failures < maxFailures_;
}

void LoginThrottle::Failed(const std::string& email, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (records_.size() > kPruneAbove) {
    forgetExpired(now);
  }
  Record& record = records_[email];
  if (record.failures == 0 || now - record.first >= window_) {
    record = Record{0, now};
  }
  ++record.failures;
}

void LoginThrottle::Succeeded(const std::string& email) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.erase(email);
}

void LoginThrottle::forgetExpired(Clock::time_point now) {
  for (auto it = records_.begin(); it != records_.end();) {
    it = now - it->second.first >= window_ ? records_.erase(it) : std::next(it);
  }
}

} // namespace nubo::platform
