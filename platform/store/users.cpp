/*
 * Creates users together with their accounts, and maintains promotion codes. CreateUser does the
 * work that needs no database first, then takes the lock and writes account, user and, where
 * wanted, a first project in one transaction. Errors return before the commit, so a user is not
 * left without an account.
 */
#include "store/users.h"

#include "auth/tokens.h"
#include "security/crypto.h"
#include "store/projects.h"
#include "util/text.h"

namespace nubo::platform {

util::Result<std::string> CreateUser(Database& db, const NewUser& user) {
  // Hashing is slow on purpose: done before taking the database.
  auto hash = HashPassword(user.password);
  auto accountId = NewUuid();
  auto userId = NewUuid();
  // The three results are checked together, and the first failure in this order is the one
  // reported.
  if (!hash || !accountId || !userId) {
    return !hash ? hash.Err() : !accountId ? accountId.Err() : userId.Err();
  }
  auto session = db.Lock();
  Transaction transaction(session);
  if (!transaction.Begun()) {
    return transaction.Begun().Err();
  }
  // The email column's NOCASE collation applies to this comparison, so an address differing only
  // in ASCII letter case counts as taken. Asking first gives a readable error instead of a failed
  // UNIQUE constraint.
  auto existing = session.Prepare("SELECT 1 FROM users WHERE email = ?1");
  if (!existing) {
    return existing.Err();
  }
  auto found = existing->Bind(1, user.email).Step();
  if (!found) {
    return found.Err();
  }
  if (*found) {
    return util::Error("a user with this e-mail address already exists");
  }
  const std::int64_t now = NowUnix();
  // The account goes in before the user, whose account_id refers to it.
  auto account = session.Prepare("INSERT INTO accounts (id, plan, created_at) VALUES (?1, ?2, ?3)");
  if (!account) {
    return account.Err();
  }
  if (util::Status s = account->Bind(1, *accountId).Bind(2, user.plan).Bind(3, now).Run(); !s) {
    return s.Err();
  }
  auto insert =
      session.Prepare("INSERT INTO users (id, account_id, email, password_hash, onboarding_pending, "
                      "password_change_required, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!insert) {
    return insert.Err();
  }
  insert->Bind(1, *userId)
      .Bind(2, *accountId)
      .Bind(3, user.email)
      .Bind(4, *hash)
      .Bind(5, std::int64_t{user.onboardingPending ? 1 : 0})
      .Bind(6, std::int64_t{user.passwordChangeRequired ? 1 : 0})
      .Bind(7, now);
  if (util::Status s = insert->Run(); !s) {
    return s.Err();
  }
  if (!user.onboardingPending) {
    // Works on the same session, so the project belongs to this transaction.
    if (auto project = InsertProject(session, *accountId, kFirstProjectName, "", true); !project) {
      return project.Err();
    }
  }
  if (util::Status committed = transaction.Commit(); !committed) {
    return committed.Err();
  }
  return *accountId;
}

util::Status AddPromoCode(Database& db, const std::string& code, std::int64_t amountCents) {
  auto session = db.Lock();
  // Updates an existing code in place rather than replacing its row, because promo_redemptions
  // refers to it.
  auto upsert = session.Prepare("INSERT INTO promo_codes (code, amount_cents) VALUES (?1, ?2) "
                                "ON CONFLICT (code) DO UPDATE SET amount_cents = excluded.amount_cents");
  if (!upsert) {
    return upsert.Err();
  }
  return upsert->Bind(1, code).Bind(2, amountCents).Run();
}

std::string NormalizedEmail(std::string_view email) { return util::ToLowerAscii(email); }

} // namespace nubo::platform
