/*
 * Serves login, password change, onboarding, the token check and a password reset that only
 * acknowledges. The handlers that hash passwords share one LoginThrottle, which they ask before
 * hashing. They do the slow hashing with no database session open, and take a session afterwards
 * to write. Login ends by issuing a token, while password change and onboarding revoke the user's
 * other login tokens and keep the one in use.
 */
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include <fmt/core.h>

#include "api/auth_records.h"
#include "auth/login_throttle.h"
#include "auth/tokens.h"
#include "routes/routes.h"
#include "security/crypto.h"
#include "store/projects.h"
#include "validation.h"

namespace nubo::platform {
namespace {

struct UserRow {
  std::string id;
  std::string accountId;
  std::string email;
  std::string passwordHash;
  bool onboardingPending = false;
  bool passwordChangeRequired = false;
  std::string plan;
};

// An error means the query failed; an empty optional means there is no such user. The session ends
// on return, so callers verify and hash passwords without holding it.
util::Result<std::optional<UserRow>> findUser(Database& db, std::string_view column,
                                              const std::string& value) {
  auto session = db.Lock();
  // `column` is one of two fixed names chosen below, never input.
  auto select = session.Prepare(
      std::string("SELECT u.id, u.account_id, u.email, u.password_hash, u.onboarding_pending, "
                  "u.password_change_required, a.plan FROM users u JOIN accounts a ON a.id = u.account_id "
                  "WHERE u.") +
      std::string(column) + " = ?1");
  if (!select) {
    return select.Err();
  }
  auto row = select->Bind(1, value).Step();
  if (!row) {
    return row.Err();
  }
  if (!*row) {
    return std::optional<UserRow>();
  }
  // The indexes follow the column order of the SELECT above, so a change to one needs the same
  // change to the other.
  return std::optional<UserRow>(UserRow{select->Text(0), select->Text(1), select->Text(2), select->Text(3),
                                        select->Int(4) != 0, select->Int(5) != 0, select->Text(6)});
}

util::Result<std::optional<UserRow>> userByEmail(Database& db, const std::string& email) {
  return findUser(db, "email", email);
}

util::Result<std::optional<UserRow>> userById(Database& db, const std::string& id) {
  return findUser(db, "id", id);
}

// Unknown addresses cost one hash too, so that timing does not tell which addresses exist.
bool verifyAgainstNothing(const std::string& password) {
  // Hashed once, on the first call, and reused after that, so later calls pay only for the
  // verification.
  static const std::string kDecoy = [] {
    auto hash = HashPassword("decoy");
    return hash ? *hash : std::string();
  }();
  // The result is dropped on purpose: even the password "decoy", which matches the hash, must not
  // log anyone in.
  static_cast<void>(VerifyPassword(password, kDecoy));
  return false;
}

// What a refused check is told: 429 with the seconds to wait in Retry-After. `what` names the
// failures counted ("failed logins"), `whose` the account they were counted for.
Reply tooMany(const LoginThrottle::Refusal& refusal, std::string_view what, std::string_view whose) {
  std::string message;
  // `what` and `whose` are used only where the text needs them; the kBusy message takes neither.
  switch (refusal.limit) {
  case LoginThrottle::Limit::kAccount:
    message = fmt::format("too many {} for this {}, try again later", what, whose);
    break;
  case LoginThrottle::Limit::kSource:
    message = fmt::format("too many {} from your network address, try again later", what);
    break;
  case LoginThrottle::Limit::kBusy:
    message = "too many password checks at once, try again in a second";
    break;
  }
  Reply reply = MessageReply(429, std::move(message));
  reply.headers.emplace_back("Retry-After", std::to_string(refusal.retryAfter.count()));
  return reply;
}

// The body, required fields and lifetime are checked before the throttle is asked, so a malformed
// request never counts as a failed login.
Reply login(Database& db, LoginThrottle& throttle, const Call& call) {
  auto request = DecodeBody<api::LoginRequest>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  if (request->Email.empty() || request->Password.empty()) {
    return MessageReply(400, "email and password are required");
  }
  std::chrono::seconds lifetime = kDefaultLoginLifetime;
  if (request->ExpiresIn) {
    auto parsed = ParseLifetime(*request->ExpiresIn);
    if (!parsed) {
      return MessageReply(
          400, "invalid expires_in: use a whole number and a unit (s, m, h, d, w), at most a year");
    }
    lifetime = *parsed;
  }
  // Unknown addresses are limited alike, so that a refusal does not tell which addresses exist.
  auto begun = throttle.Begin(request->Email, call.peer, LoginThrottle::Clock::now());
  if (const auto* refusal = std::get_if<LoginThrottle::Refusal>(&begun)) {
    return tooMany(*refusal, "failed logins", "address");
  }
  // A reference into `begun`, which therefore has to stay alive until the attempt has been
  // reported.
  auto& attempt = std::get<LoginThrottle::Attempt>(begun);
  auto user = userByEmail(db, request->Email);
  if (!user) {
    return InternalError(user.Err());
  }
  // Both branches run a verification, and both failures get the same 401 below, so neither the
  // time nor the answer sets unknown addresses apart.
  const bool valid = user->has_value() ? VerifyPassword(request->Password, (*user)->passwordHash)
                                       : verifyAgainstNothing(request->Password);
  if (!valid) {
    attempt.Failed(LoginThrottle::Clock::now());
    return MessageReply(401, "invalid credentials");
  }
  attempt.Succeeded();
  // Dereferencing is fine here: verifyAgainstNothing returns false, so `valid` can be true only
  // when a user was found.
  const UserRow& found = **user;
  auto session = db.Lock();
  // Expired tokens are cleared at each successful login; if that fails, no new token is issued.
  if (util::Status purged = PurgeExpiredTokens(session); !purged) {
    return InternalError(purged.Err());
  }
  auto token = IssueToken(session, TokenKind::kLogin, found.id, found.accountId, lifetime);
  if (!token) {
    return InternalError(token.Err());
  }
  api::LoginData data;
  data.Account = found.accountId;
  data.Token = token->token;
  data.UserName = found.email;
  data.Role = "user";
  data.MustCompleteOnboarding = found.onboardingPending;
  data.MustChangePasswordAfterLogin = found.passwordChangeRequired;
  // No payment data is read here: any plan other than "free" counts as having a payment method.
  data.HasPaymentMethod = found.plan != "free";
  data.BillingPlan = found.plan;
  return DataReply(200, data);
}

Reply resetPassword(const Call& call) {
  // The body is decoded only to reject a malformed one with 400; its contents are not used.
  auto request = DecodeBody<api::ResetPasswordRequest>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  // There is no mail to send from a local platform; the answer never tells whether the address exists.
  return MessageReply(200, "ok");
}

// Used by onboarding, so it clears the onboarding flag along with the password flag. It runs on
// the caller's session and so takes part in the caller's transaction.
util::Status setPassword(Database::Session& session, const std::string& userId, const std::string& hash) {
  auto update = session.Prepare("UPDATE users SET password_hash = ?1, password_change_required = 0, "
                                "onboarding_pending = 0 WHERE id = ?2");
  if (!update) {
    return update.Err();
  }
  return update->Bind(1, hash).Bind(2, userId).Run();
}

// Asks for the current password although the caller already holds a valid token. The user is read
// first because the throttle counts by email, which the token's principal does not carry.
Reply updatePassword(Database& db, LoginThrottle& throttle, const Call& call) {
  auto request = DecodeBody<api::UpdatePasswordPayload>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  if (request->NewPassword.empty()) {
    return MessageReply(400, "new_password is required");
  }
  auto user = userById(db, call.principal.userId);
  if (!user) {
    return InternalError(user.Err());
  }
  if (!user->has_value()) {
    // A user deleted since the token was checked gets the same answer as a wrong password.
    return MessageReply(403, "the current password is not correct");
  }
  // A stolen session must not be a way around the login limits: the same ones count here.
  auto begun = throttle.Begin((*user)->email, call.peer, LoginThrottle::Clock::now());
  if (const auto* refusal = std::get_if<LoginThrottle::Refusal>(&begun)) {
    return tooMany(*refusal, "wrong passwords", "account");
  }
  auto& attempt = std::get<LoginThrottle::Attempt>(begun);
  if (!VerifyPassword(request->CurrentPassword, (*user)->passwordHash)) {
    attempt.Failed(LoginThrottle::Clock::now());
    return MessageReply(403, "the current password is not correct");
  }
  attempt.Succeeded();
  // The attempt's hashing slot covers the new password's hash as well.
  auto hash = HashPassword(request->NewPassword);
  if (!hash) {
    return InternalError(hash.Err());
  }
  auto session = db.Lock();
  // Unlike setPassword, this leaves onboarding_pending alone: changing the password does not
  // complete onboarding.
  auto update =
      session.Prepare("UPDATE users SET password_hash = ?1, password_change_required = 0 WHERE id = ?2");
  if (!update) {
    return InternalError(update.Err());
  }
  if (util::Status updated = update->Bind(1, *hash).Bind(2, call.principal.userId).Run(); !updated) {
    return InternalError(updated.Err());
  }
  // The token of this request is spared, so the caller stays logged in while the user's other
  // logins end.
  if (util::Status revoked = RevokeOtherLoginTokens(session, call.principal.userId, call.principal.tokenId);
      !revoked) {
    return InternalError(revoked.Err());
  }
  return MessageReply(200, "ok");
}

// Sets the user's password and makes sure the first project exists. All input checks and the
// hashing come before the transaction, which then holds only database work.
Reply completeOnboarding(Database& db, LoginThrottle& throttle, const Call& call) {
  auto request = DecodeBody<api::CompleteOnboardingPayload>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  if (request->Password.empty()) {
    return MessageReply(400, "password is required");
  }
  if (auto problem = NameProblem("project_name", request->ProjectName)) {
    return MessageReply(400, *problem);
  }
  if (IsReservedProjectName(request->ProjectName)) {
    return MessageReply(400, "project name cannot be \"default\"");
  }
  auto user = userById(db, call.principal.userId);
  if (!user) {
    return InternalError(user.Err());
  }
  // setPassword clears the pending flag, so a repeated call ends here with 409.
  if (!user->has_value() || !(*user)->onboardingPending) {
    return MessageReply(409, "onboarding already completed");
  }
  // Only a new password is hashed here, nothing is checked: a slot is all it needs.
  auto slot = throttle.TryHashing();
  if (!slot) {
    // The empty texts are not shown, since the kBusy message ignores them; the one second matches
    // what that message says.
    return tooMany(LoginThrottle::Refusal{LoginThrottle::Limit::kBusy, std::chrono::seconds(1)}, "", "");
  }
  auto hash = HashPassword(request->Password);
  if (!hash) {
    return InternalError(hash.Err());
  }
  auto session = db.Lock();
  // Project, password and token revocation belong together: every early return below leaves
  // without calling Commit.
  Transaction transaction(session);
  if (!transaction.Begun()) {
    return InternalError(transaction.Begun().Err());
  }
  auto existing = FindProject(session, call.principal.accountId, request->ProjectName);
  if (!existing) {
    return InternalError(existing.Err());
  }
  // A project of that name already in the account is kept as it is and does not stop onboarding.
  if (!existing->has_value()) {
    auto project = InsertProject(session, call.principal.accountId, request->ProjectName,
                                 request->ProjectDescription, true);
    if (!project) {
      return InternalError(project.Err());
    }
  }
  if (util::Status updated = setPassword(session, call.principal.userId, *hash); !updated) {
    return InternalError(updated.Err());
  }
  if (util::Status revoked = RevokeOtherLoginTokens(session, call.principal.userId, call.principal.tokenId);
      !revoked) {
    return InternalError(revoked.Err());
  }
  if (util::Status committed = transaction.Commit(); !committed) {
    return InternalError(committed.Err());
  }
  // The client takes exactly "ok" as success.
  return MessageReply(200, "ok");
}

} // namespace

void AddAuthRoutes(Router& router, Database& db) {
  // One throttle for all handlers, so failures at login and at password change count together. The
  // lambdas hold it by shared pointer, which keeps it alive as long as the router's handlers; `db`
  // is captured by reference and must outlive them.
  auto throttle = std::make_shared<LoginThrottle>();
  router.Add("POST", "/v1/login", Access::kPublic,
             [&db, throttle](const Call& call) { return login(db, *throttle, call); });
  router.Add("POST", "/v1/reset-password", Access::kPublic, resetPassword);
  // Every command of the client asks this first, a pipeline's too.
  router.Add("GET", "/v1/_token/valid", Access::kDeployment,
             [](const Call&) { return MessageReply(200, "ok"); });
  // Access::kUser makes the router refuse deploy tokens, so a pipeline's token cannot change the
  // password.
  router.Add("PATCH", "/v1/users/password", Access::kUser,
             [&db, throttle](const Call& call) { return updatePassword(db, *throttle, call); });
  router.Add("POST", "/v1/users/onboard", Access::kUser,
             [&db, throttle](const Call& call) { return completeOnboarding(db, *throttle, call); });
}

} // namespace nubo::platform
