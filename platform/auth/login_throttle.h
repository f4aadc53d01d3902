#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace nubo::platform {

// How failed password checks slow down the next ones for one key (an account, a source address):
// the `waitFrom`-th failure makes the next check wait `firstWait`, each further failure doubles the
// wait up to `maxWait`, and each `forgiveEvery` without a failure forgets one. There is no lock: once a
// wait has passed, the right password gets in.
struct BackOffPolicy {
  int waitFrom = 10;
  std::chrono::seconds firstWait{1};
  std::chrono::seconds maxWait{15 * 60};
  std::chrono::seconds forgiveEvery{15 * 60};
};

// Password hashes computed at once: one per core, and at least two, since the last one is kept for
// checks of accounts and sources without failures (see LoginThrottle).
std::size_t DefaultHashingSlots();

struct LoginLimits {
  BackOffPolicy account; // by normalised address
  BackOffPolicy source{20, std::chrono::seconds(1), std::chrono::seconds(15 * 60), std::chrono::seconds(60)};
  std::size_t hashingSlots = DefaultHashingSlots();
};

// Bounds password guessing per account (whichever letter case or source the guesses come from) and
// per source address (whichever accounts it tries), and bounds the CPU spent on password hashing:
// checks beyond the free slots are refused at once rather than queued. Checks for an account or from
// a source that has failures on record or another check under way, or from a source that did not wait
// the second it was told to, leave the last slot free, so that guessing cannot take every slot from
// the users who type their password right.
class LoginThrottle {
public:
  using Clock = std::chrono::steady_clock;

  enum class Limit { kAccount, kSource, kBusy };
  struct Refusal {
    Limit limit;
    std::chrono::seconds retryAfter; // whole seconds, at least one
  };

  // The right to compute one password hash; given back when destroyed.
  class HashingSlot {
  public:
    HashingSlot(HashingSlot&& other) noexcept : inUse_(std::exchange(other.inUse_, nullptr)) {}
    HashingSlot& operator=(HashingSlot&&) = delete;
    HashingSlot(const HashingSlot&) = delete;
    HashingSlot& operator=(const HashingSlot&) = delete;
    ~HashingSlot();

  private:
    friend class LoginThrottle;
    explicit HashingSlot(std::atomic<std::size_t>& inUse) : inUse_(&inUse) {}
    std::atomic<std::size_t>* inUse_;
  };

  // One password check let through, holding a hashing slot. Until its outcome is told it counts
  // against its account and source, so that concurrent guesses cannot overtake the limits; one
  // dropped without an outcome (the check itself failed) counts for nothing.
  class Attempt {
  public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt();

    void Failed(Clock::time_point now);
    // Clears the account's failures; the source's stay, or an attacker would clear them with an
    // account of their own.
    void Succeeded();

  private:
    friend class LoginThrottle;
    Attempt(LoginThrottle& throttle, std::string account, std::string source, HashingSlot slot)
        : throttle_(&throttle), account_(std::move(account)), source_(std::move(source)),
          slot_(std::move(slot)) {}

    LoginThrottle* throttle_; // null once told or moved from
    std::string account_;
    std::string source_;
    HashingSlot slot_;
  };

  explicit LoginThrottle(LoginLimits limits = {}) : limits_(limits) {}

  // A check of a password of the user `email` (any letter case) sent from `peer`, or why not now.
  std::variant<Attempt, Refusal> Begin(std::string_view email, std::string_view peer, Clock::time_point now);
  // A slot for a hash that checks no secret (a new password); nullopt when all are taken.
  std::optional<HashingSlot> TryHashing();

  // Who a limit counts a peer address as: IPv4 as is (also when mapped into IPv6), IPv6 by its /64,
  // which a single host usually has whole.
  static std::string SourceKey(std::string_view peer);

private:
  struct Record {
    int failures = 0;
    int inFlight = 0;
    Clock::time_point lastFailure;
    Clock::time_point waitUntil;
    Clock::time_point busyUntil; // a source refused for want of a slot was told to come back then
  };
  using Records = std::map<std::string, Record, std::less<>>;

  // Forgets the failures that `forgiveEvery` has passed over.
  static void forgive(Record& record, const BackOffPolicy& policy, Clock::time_point now);
  // How long the next check must wait, if at all.
  static std::optional<Clock::duration> waitOf(const Record& record, const BackOffPolicy& policy,
                                               Clock::time_point now);
  static void fail(Record& record, const BackOffPolicy& policy, Clock::time_point now);
  // Drops a record that no longer holds anything back.
  static void forgetIfClear(Records& records, Records::iterator found);

  std::optional<HashingSlot> tryHashing(std::size_t slots);
  void settle(const std::string& account, const std::string& source,
              std::optional<Clock::time_point> failedAt, bool succeeded);
  void prune(Clock::time_point now);

  LoginLimits limits_;
  std::atomic<std::size_t> hashing_{0};
  std::mutex mutex_;
  Records accounts_;
  Records sources_;
};

} // namespace nubo::platform
