// The login limits with an injected clock and injected source addresses: the back-off schedule, the
// keys it holds across, and the bound on concurrent password hashing.
#include "auth/login_throttle.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/database.h"
#include "store/users.h"
#include "support/temp_dir.h"

namespace nubo::platform {
namespace {

using Clock = LoginThrottle::Clock;
using std::chrono::minutes;
using std::chrono::seconds;

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1000);

// Checks one password and reports it wrong; false when the check was refused.
bool fail(LoginThrottle& throttle, const std::string& email, const std::string& peer, Clock::time_point now) {
  auto begun = throttle.Begin(email, peer, now);
  auto* attempt = std::get_if<LoginThrottle::Attempt>(&begun);
  if (attempt != nullptr) {
    attempt->Failed(now);
  }
  return attempt != nullptr;
}

// Why a check would be refused now; nullopt when it would be let through (and then dropped).
std::optional<LoginThrottle::Refusal> refusal(LoginThrottle& throttle, const std::string& email,
                                              const std::string& peer, Clock::time_point now) {
  auto begun = throttle.Begin(email, peer, now);
  if (const auto* refused = std::get_if<LoginThrottle::Refusal>(&begun)) {
    return *refused;
  }
  return std::nullopt;
}

// Checks one password and reports it right; false when the check was refused.
bool succeed(LoginThrottle& throttle, const std::string& email, const std::string& peer,
             Clock::time_point now) {
  auto begun = throttle.Begin(email, peer, now);
  auto* attempt = std::get_if<LoginThrottle::Attempt>(&begun);
  if (attempt != nullptr) {
    attempt->Succeeded();
  }
  return attempt != nullptr;
}

std::string peer(int n) { return "10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256); }

// One account guessed from ever new sources, each guess as soon as it is let through.
TEST(LoginThrottle, WaitsStartAtTheTenthFailureDoubleAndAreCapped) {
  LoginThrottle throttle;
  Clock::time_point now = kStart;
  std::vector<long> waits;
  for (int i = 0; i < 22; ++i) {
    ASSERT_TRUE(fail(throttle, "ada@example.com", peer(i), now)) << i;
    auto refused = refusal(throttle, "ada@example.com", peer(1000 + i), now);
    waits.push_back(refused ? refused->retryAfter.count() : 0);
    if (refused) {
      EXPECT_EQ(refused->limit, LoginThrottle::Limit::kAccount);
      EXPECT_TRUE(refusal(throttle, "ada@example.com", peer(2000), now + refused->retryAfter - seconds(1)));
      now += refused->retryAfter;
    }
  }
  EXPECT_EQ(waits, (std::vector<long>{0, 0, 0,  0,  0,  0,   0,   0,   0,   1,   2,
                                      4, 8, 16, 32, 64, 128, 256, 512, 900, 900, 900}));
}

TEST(LoginThrottle, TheAccountIsOneWhateverTheLetterCase) {
  LoginThrottle throttle;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(fail(throttle, i % 2 == 0 ? "c@example.com" : "C@Example.COM", peer(i), kStart));
  }
  for (const std::string email : {"c@example.com", "C@EXAMPLE.COM", "c@EXAMPLE.com"}) {
    auto refused = refusal(throttle, email, peer(100), kStart);
    ASSERT_TRUE(refused) << email;
    EXPECT_EQ(refused->limit, LoginThrottle::Limit::kAccount);
  }
  // Addresses the lookup tells apart are apart here too.
  EXPECT_FALSE(refusal(throttle, "c@example.com ", peer(100), kStart));
  EXPECT_FALSE(refusal(throttle, "d@example.com", peer(100), kStart));
}

// The users table compares addresses with its NOCASE collation; the limits must fold exactly as it does,
// or a spelling the lookup takes for the same user would get guesses of its own.
TEST(LoginThrottle, AddressesFoldAsTheUsersTableComparesThem) {
  testing::TempDir dir;
  auto db = Database::Open(dir.Path() / "users.db");
  ASSERT_TRUE(db) << db.Err().Message();
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"c@example.com", "C@EXAMPLE.COM"},
      {"Ada.Lovelace@Example.org", "ada.lovelace@example.ORG"},
      {"\xC3\xA9@example.com", "\xC3\x89@example.com"}, // é and É: NOCASE folds ASCII only
      {"k@example.com", "\xE2\x84\xAA@example.com"},    // the Kelvin sign
      {"ss@example.com", "\xC3\x9F@example.com"},       // ß
      {"c@example.com", " c@example.com"},
      {"c@example.com", "c@example.com\t"},
  };
  auto session = (*db)->Lock();
  for (const auto& pair : pairs) {
    auto same = session.Prepare("SELECT ?1 = ?2 COLLATE NOCASE");
    ASSERT_TRUE(same);
    auto row = same->Bind(1, pair.first).Bind(2, pair.second).Step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(same->Int(0) != 0, NormalizedEmail(pair.first) == NormalizedEmail(pair.second))
        << pair.first << " / " << pair.second;
  }
}

TEST(LoginThrottle, TheRightPasswordGetsInOnceTheWaitHasPassed) {
  LoginThrottle throttle;
  Clock::time_point now = kStart;
  for (int i = 0; i < 12; ++i) {
    auto refused = refusal(throttle, "ada@example.com", peer(i), now);
    now += refused ? refused->retryAfter : seconds(0);
    ASSERT_TRUE(fail(throttle, "ada@example.com", peer(i), now));
  }
  auto refused = refusal(throttle, "ada@example.com", peer(50), now);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->retryAfter, seconds(4));

  now += refused->retryAfter;
  ASSERT_TRUE(succeed(throttle, "ada@example.com", peer(50), now));
  // The success cleared the account: one typo after it costs no wait.
  ASSERT_TRUE(fail(throttle, "ada@example.com", peer(50), now));
  EXPECT_FALSE(refusal(throttle, "ada@example.com", peer(50), now));
}

TEST(LoginThrottle, FailuresAreForgivenOneAtATime) {
  LoginThrottle throttle;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(fail(throttle, "ada@example.com", peer(i), kStart));
  }
  // Two quarters of an hour forgive two of the ten: one more failure is free, the next one is not.
  const Clock::time_point later = kStart + minutes(30);
  ASSERT_TRUE(fail(throttle, "ada@example.com", peer(20), later));
  EXPECT_FALSE(refusal(throttle, "ada@example.com", peer(21), later));
  ASSERT_TRUE(fail(throttle, "ada@example.com", peer(21), later));
  auto refused = refusal(throttle, "ada@example.com", peer(22), later);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->retryAfter, seconds(1));
}

TEST(LoginThrottle, ASourceIsLimitedAcrossAccounts) {
  LoginThrottle throttle;
  Clock::time_point now = kStart;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(fail(throttle, "user" + std::to_string(i) + "@example.com", "127.0.0.2", now)) << i;
  }
  for (const std::string source : {"127.0.0.2", "::ffff:127.0.0.2"}) {
    auto refused = refusal(throttle, "fresh@example.com", source, now);
    ASSERT_TRUE(refused) << source;
    EXPECT_EQ(refused->limit, LoginThrottle::Limit::kSource);
    EXPECT_EQ(refused->retryAfter, seconds(1));
  }
  EXPECT_FALSE(refusal(throttle, "fresh@example.com", "127.0.0.1", now));

  // A success from the source (an account of the attacker's own) does not clear the source's failures.
  now += seconds(1);
  ASSERT_TRUE(succeed(throttle, "own@example.com", "127.0.0.2", now));
  ASSERT_TRUE(fail(throttle, "fresh@example.com", "127.0.0.2", now));
  auto refused = refusal(throttle, "other@example.com", "127.0.0.2", now);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->retryAfter, seconds(2));
}

TEST(LoginThrottle, SourceKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:127.0.0.2", "127.0.0.2"},
      {"2001:db8::1", "2001:db8::/64"},
      {"2001:db8::ffff:1:2:3", "2001:db8::/64"},
      {"2001:db8:0:1::1", "2001:db8:0:1::/64"},
      {"", ""},
      {"not an address", "not an address"},
  };
  for (const auto& [peer, key] : cases) {
    EXPECT_EQ(LoginThrottle::SourceKey(peer), key) << peer;
  }
}

// Guesses sent at once are counted as failures while checked, so they cannot overtake the limit; a
// check dropped without an outcome counts for nothing.
TEST(LoginThrottle, ChecksUnderWayCountAgainstTheLimit) {
  LoginLimits limits;
  limits.hashingSlots = 64;
  LoginThrottle throttle(limits);
  std::vector<LoginThrottle::Attempt> underWay;
  for (int i = 0; i < 11; ++i) {
    auto begun = throttle.Begin("ada@example.com", peer(i), kStart);
    if (auto* attempt = std::get_if<LoginThrottle::Attempt>(&begun)) {
      underWay.push_back(std::move(*attempt));
    } else {
      EXPECT_EQ(std::get<LoginThrottle::Refusal>(begun).limit, LoginThrottle::Limit::kAccount);
    }
  }
  EXPECT_EQ(underWay.size(), 10U);
  underWay.pop_back();
  for (LoginThrottle::Attempt& attempt : underWay) {
    attempt.Failed(kStart);
  }
  // Nine failures and the dropped check: the tenth guess is let through, alone.
  auto begun = throttle.Begin("ada@example.com", peer(20), kStart);
  ASSERT_TRUE(std::holds_alternative<LoginThrottle::Attempt>(begun));
  auto refused = refusal(throttle, "ada@example.com", peer(21), kStart);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->retryAfter, seconds(1));
}

TEST(LoginThrottle, HashingBeyondTheSlotsIsRefusedAtOnce) {
  LoginLimits limits;
  limits.hashingSlots = 2;
  LoginThrottle throttle(limits);
  {
    auto first = throttle.Begin("a@example.com", "127.0.0.1", kStart);
    auto second = throttle.TryHashing();
    ASSERT_TRUE(std::holds_alternative<LoginThrottle::Attempt>(first));
    ASSERT_TRUE(second);
    auto refused = refusal(throttle, "b@example.com", "127.0.0.2", kStart);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->limit, LoginThrottle::Limit::kBusy);
    EXPECT_EQ(refused->retryAfter, seconds(1));
    EXPECT_FALSE(throttle.TryHashing());

    second.reset();
    EXPECT_TRUE(throttle.TryHashing());
  }
  // A refusal for lack of a slot is no failure: nine real ones still leave the tenth check free.
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(fail(throttle, "b@example.com", peer(i), kStart));
  }
  EXPECT_FALSE(refusal(throttle, "b@example.com", peer(9), kStart));
}

// However many guesses arrive at once, a user whose account and address have no failures finds a slot.
TEST(LoginThrottle, GuessingLeavesTheLastSlotToCleanChecks) {
  LoginLimits limits;
  limits.hashingSlots = 3;
  LoginThrottle throttle(limits);
  ASSERT_TRUE(fail(throttle, "victim@example.com", "10.0.0.1", kStart));
  std::vector<LoginThrottle::Attempt> guesses;
  for (const std::string source : {"10.0.0.2", "10.0.0.3"}) {
    auto begun = throttle.Begin("victim@example.com", source, kStart);
    ASSERT_TRUE(std::holds_alternative<LoginThrottle::Attempt>(begun)) << source;
    guesses.push_back(std::move(std::get<LoginThrottle::Attempt>(begun)));
  }
  for (const auto& [email, source] : std::vector<std::pair<std::string, std::string>>{
           {"victim@example.com", "10.0.0.4"}, {"other@example.com", "10.0.0.1"}}) {
    auto refused = refusal(throttle, email, source, kStart);
    ASSERT_TRUE(refused) << email << " from " << source;
    EXPECT_EQ(refused->limit, LoginThrottle::Limit::kBusy);
  }
  auto user = throttle.Begin("user@example.com", "127.0.0.1", kStart);
  EXPECT_TRUE(std::holds_alternative<LoginThrottle::Attempt>(user));
}

// A source refused for want of a slot that comes back before the second it was told to wait is
// taken for a guesser: sprayed guesses from fresh sources cannot keep the last slot busy.
TEST(LoginThrottle, ASourceThatDoesNotWaitLeavesTheLastSlot) {
  LoginLimits limits;
  limits.hashingSlots = 2;
  LoginThrottle throttle(limits);
  auto held = throttle.Begin("x@example.com", "10.0.0.9", kStart);
  ASSERT_TRUE(std::holds_alternative<LoginThrottle::Attempt>(held));
  {
    auto other = throttle.TryHashing();
    ASSERT_TRUE(other);
    ASSERT_TRUE(refusal(throttle, "a@example.com", "10.0.0.1", kStart));
  }
  auto early = refusal(throttle, "b@example.com", "10.0.0.1", kStart + std::chrono::milliseconds(500));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->limit, LoginThrottle::Limit::kBusy);
  EXPECT_FALSE(refusal(throttle, "b@example.com", "10.0.0.2", kStart + std::chrono::milliseconds(500)));
  // Each refusal names its own second; once that has passed the source is trusted again.
  EXPECT_FALSE(refusal(throttle, "b@example.com", "10.0.0.1", kStart + std::chrono::milliseconds(1500)));
}

// Guesses sent at once for an account without failures yet: the first may take any slot, the others
// leave the last one free.
TEST(LoginThrottle, ConcurrentChecksForOneAccountLeaveTheLastSlot) {
  LoginLimits limits;
  limits.hashingSlots = 2;
  LoginThrottle throttle(limits);
  auto first = throttle.Begin("victim@example.com", "10.0.0.1", kStart);
  ASSERT_TRUE(std::holds_alternative<LoginThrottle::Attempt>(first));
  for (const auto& [email, source] : std::vector<std::pair<std::string, std::string>>{
           {"victim@example.com", "10.0.0.2"}, {"other@example.com", "10.0.0.1"}}) {
    auto refused = refusal(throttle, email, source, kStart);
    ASSERT_TRUE(refused) << email << " from " << source;
    EXPECT_EQ(refused->limit, LoginThrottle::Limit::kBusy);
  }
  auto user = throttle.Begin("user@example.com", "127.0.0.1", kStart);
  EXPECT_TRUE(std::holds_alternative<LoginThrottle::Attempt>(user));
}

} // namespace
} // namespace nubo::platform
