/*
 * Decides whether a password check may run now, using a record of failures, waits and checks under
 * way for its account and another for its source. Begin ages both records, then either refuses
 * with a delay or takes a hashing slot, counts the check as in flight and hands out an Attempt.
 * The Attempt brings the outcome back through settle, which updates the same two records. Records
 * are touched only under the mutex, while the slot count is atomic so that slots come and go
 * without it. Attempts and slots point into the throttle and must not outlive it.
 */
#include "auth/login_throttle.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "store/users.h"

namespace nubo::platform {
namespace {

// Above this many records, a new check first drops the ones that hold nothing back any more.
constexpr std::size_t kPruneAbove = 10'000;
// 2^20 times the first wait is past any sensible cap; the shift stays defined.
constexpr int kMostDoublings = 20;

// Rounds up, so that a client coming back after the delay it was told is not early: 1.2 s becomes
// 2.
std::chrono::seconds wholeSeconds(LoginThrottle::Clock::duration wait) {
  return std::max(std::chrono::ceil<std::chrono::seconds>(wait), std::chrono::seconds(1));
}

template <typename Address> std::string addressText(int family, const Address& address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (::inet_ntop(family, &address, text.data(), text.size()) == nullptr) {
    return {};
  }
  return text.data();
}

} // namespace

std::size_t DefaultHashingSlots() { return std::max(2U, std::thread::hardware_concurrency()); }

LoginThrottle::HashingSlot::~HashingSlot() {
  if (inUse_ != nullptr) {
    inUse_->fetch_sub(1);
  }
}

LoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)), account_(std::move(other.account_)),
      source_(std::move(other.source_)), slot_(std::move(other.slot_)) {}

LoginThrottle::Attempt::~Attempt() {
  if (throttle_ != nullptr) {
    throttle_->settle(account_, source_, std::nullopt, false);
  }
}

void LoginThrottle::Attempt::Failed(Clock::time_point now) {
  if (throttle_ != nullptr) {
    // Clearing throttle_ first keeps the destructor from settling again, which would lower
    // inFlight twice. The hashing slot stays taken until the Attempt itself is destroyed.
    std::exchange(throttle_, nullptr)->settle(account_, source_, now, false);
  }
}

void LoginThrottle::Attempt::Succeeded() {
  if (throttle_ != nullptr) {
    std::exchange(throttle_, nullptr)->settle(account_, source_, std::nullopt, true);
  }
}

std::variant<LoginThrottle::Attempt, LoginThrottle::Refusal>
LoginThrottle::Begin(std::string_view email, std::string_view peer, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Has to come before the lookups below: a record just created is still clear, and pruning would
  // erase it from under its iterator.
  if (accounts_.size() + sources_.size() > kPruneAbove) {
    prune(now);
  }
  auto source = sources_.try_emplace(SourceKey(peer)).first;
  auto account = accounts_.try_emplace(NormalizedEmail(email)).first;
  forgive(source->second, limits_.source, now);
  forgive(account->second, limits_.account, now);

  // The longer wait is the one that tells the client when trying again can succeed.
  std::optional<Refusal> refusal;
  const auto sourceWait = waitOf(source->second, limits_.source, now);
  const auto accountWait = waitOf(account->second, limits_.account, now);
  if (sourceWait && (!accountWait || *sourceWait >= *accountWait)) {
    refusal = Refusal{Limit::kSource, wholeSeconds(*sourceWait)};
  } else if (accountWait) {
    refusal = Refusal{Limit::kAccount, wholeSeconds(*accountWait)};
  }
  // Guessing shows as failures on record, as checks for the same account or from the same source at
  // the same time, or as a source back before the second it was told to wait.
  const bool suspect = source->second.failures > 0 || account->second.failures > 0 ||
                       source->second.inFlight > 0 || account->second.inFlight > 0 ||
                       now < source->second.busyUntil;
  // With four slots, a suspect check gets one only while fewer than three are in use. A single
  // slot is not held back, or suspect checks would never run.
  const std::size_t slots =
      suspect && limits_.hashingSlots > 1 ? limits_.hashingSlots - 1 : limits_.hashingSlots;
  std::optional<HashingSlot> slot = refusal ? std::optional<HashingSlot>() : tryHashing(slots);
  if (!refusal && !slot) {
    refusal = Refusal{Limit::kBusy, std::chrono::seconds(1)};
    source->second.busyUntil = now + refusal->retryAfter;
  }
  // The lookups above may have just created these records; without this, refused checks for
  // made-up accounts would leave empty entries behind.
  if (refusal) {
    forgetIfClear(sources_, source);
    forgetIfClear(accounts_, account);
    return *refusal;
  }
  ++source->second.inFlight;
  ++account->second.inFlight;
  return Attempt(*this, account->first, source->first, std::move(*slot));
}

std::optional<LoginThrottle::HashingSlot> LoginThrottle::TryHashing() {
  return tryHashing(limits_.hashingSlots);
}

std::optional<LoginThrottle::HashingSlot> LoginThrottle::tryHashing(std::size_t slots) {
  // Counts first and takes it back on failure, so two threads cannot both get the last slot; the
  // counter may briefly stand above the limit.
  if (hashing_.fetch_add(1) >= slots) {
    hashing_.fetch_sub(1);
    return std::nullopt;
  }
  return HashingSlot(hashing_);
}

std::string LoginThrottle::SourceKey(std::string_view peer) {
  std::string text(peer);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return addressText(AF_INET, v4);
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
    return text;
  }
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    // A mapped address keeps its IPv4 part in the last 4 of its 16 bytes, already in network
    // order, so it ends up with the same key as the plain IPv4 form.
    std::memcpy(&v4, std::begin(v6.s6_addr) + 12, sizeof v4);
    return addressText(AF_INET, v4);
  }
  std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), 0);
  return addressText(AF_INET6, v6) + "/64";
}

void LoginThrottle::forgive(Record& record, const BackOffPolicy& policy, Clock::time_point now) {
  if (record.waitUntil != Clock::time_point() && now >= record.waitUntil) {
    record.waitUntil = Clock::time_point();
  }
  if (record.busyUntil != Clock::time_point() && now >= record.busyUntil) {
    record.busyUntil = Clock::time_point();
  }
  if (record.failures == 0 || policy.forgiveEvery <= Clock::duration::zero() || now <= record.lastFailure) {
    return;
  }
  // Only whole periods are used up: with forgiveEvery at 60 s, 5 failures and the last one 150 s
  // ago, 2 are forgotten and lastFailure moves on by 120 s, leaving 30 s towards the next.
  const auto periods = (now - record.lastFailure) / policy.forgiveEvery;
  if (periods == 0) {
    return;
  }
  record.failures = periods >= record.failures ? 0 : record.failures - static_cast<int>(periods);
  record.lastFailure += periods * policy.forgiveEvery;
}

std::optional<LoginThrottle::Clock::duration>
LoginThrottle::waitOf(const Record& record, const BackOffPolicy& policy, Clock::time_point now) {
  if (now < record.waitUntil) {
    return record.waitUntil - now;
  }
  // Checks under way whose failures would start a wait: the next one waits for their outcome.
  if (record.inFlight > 0 && record.failures + record.inFlight >= policy.waitFrom) {
    return std::chrono::seconds(1);
  }
  return std::nullopt;
}

void LoginThrottle::fail(Record& record, const BackOffPolicy& policy, Clock::time_point now) {
  ++record.failures;
  record.lastFailure = now;
  if (record.failures < policy.waitFrom) {
    return;
  }
  // With the default account policy the 10th failure waits 1 s, the 13th 8 s, and the 20th would
  // give 1024 s but is held to 900.
  const int doublings = std::min(record.failures - policy.waitFrom, kMostDoublings);
  record.waitUntil =
      now + std::min<Clock::duration>(policy.firstWait * (std::int64_t{1} << doublings), policy.maxWait);
}

void LoginThrottle::forgetIfClear(Records& records, Records::iterator found) {
  const Record& record = found->second;
  // A time point at the clock's epoch means no wait is set. One that has merely run out still
  // keeps the record until forgive resets it.
  if (record.failures == 0 && record.inFlight == 0 && record.waitUntil == Clock::time_point() &&
      record.busyUntil == Clock::time_point()) {
    records.erase(found);
  }
}

void LoginThrottle::settle(const std::string& account, const std::string& source,
                           std::optional<Clock::time_point> failedAt, bool succeeded) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Records with checks under way are never pruned, so both are still there.
  if (auto found = accounts_.find(account); found != accounts_.end()) {
    --found->second.inFlight;
    if (failedAt) {
      fail(found->second, limits_.account, *failedAt);
    }
    if (succeeded) {
      // Other checks of this account may still be in flight, so their count stays and the record
      // goes only once it reaches zero too.
      found->second.failures = 0;
      found->second.waitUntil = Clock::time_point();
    }
    forgetIfClear(accounts_, found);
  }
  if (auto found = sources_.find(source); found != sources_.end()) {
    --found->second.inFlight;
    if (failedAt) {
      fail(found->second, limits_.source, *failedAt);
    }
    forgetIfClear(sources_, found);
  }
}

void LoginThrottle::prune(Clock::time_point now) {
  const auto sweep = [now](Records& records, const BackOffPolicy& policy) {
    for (auto it = records.begin(); it != records.end();) {
      // Taken before the record can be erased, since erasing invalidates its iterator.
      auto next = std::next(it);
      forgive(it->second, policy, now);
      forgetIfClear(records, it);
      it = next;
    }
  };
  sweep(accounts_, limits_.account);
  sweep(sources_, limits_.source);
}

} // namespace nubo::platform
