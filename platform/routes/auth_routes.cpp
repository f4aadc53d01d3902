#include <memory>
#include <optional>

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
  static const std::string kDecoy = [] {
    auto hash = HashPassword("decoy");
    return hash ? *hash : std::string();
  }();
  static_cast<void>(VerifyPassword(password, kDecoy));
  return false;
}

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
  if (!throttle.Allowed(request->Email, LoginThrottle::Clock::now())) {
    return MessageReply(429, "too many failed logins for this address, try again later");
  }
  auto user = userByEmail(db, request->Email);
  if (!user) {
    return InternalError(user.Err());
  }
  const bool valid = user->has_value() ? VerifyPassword(request->Password, (*user)->passwordHash)
                                       : verifyAgainstNothing(request->Password);
  if (!valid) {
    throttle.Failed(request->Email, LoginThrottle::Clock::now());
    return MessageReply(401, "invalid credentials");
  }
  throttle.Succeeded(request->Email);
  const UserRow& found = **user;
  auto session = db.Lock();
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
  data.HasPaymentMethod = found.plan != "free";
  data.BillingPlan = found.plan;
  return DataReply(200, data);
}

Reply resetPassword(const Call& call) {
  auto request = DecodeBody<api::ResetPasswordRequest>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  // There is no mail to send from a local platform; the answer never tells whether the address exists.
  return MessageReply(200, "ok");
}

util::Status setPassword(Database::Session& session, const std::string& userId, const std::string& hash) {
  auto update = session.Prepare("UPDATE users SET password_hash = ?1, password_change_required = 0, "
                                "onboarding_pending = 0 WHERE id = ?2");
  if (!update) {
    return update.Err();
  }
  return update->Bind(1, hash).Bind(2, userId).Run();
}

Reply updatePassword(Database& db, const Call& call) {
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
  if (!user->has_value() || !VerifyPassword(request->CurrentPassword, (*user)->passwordHash)) {
    return MessageReply(403, "the current password is not correct");
  }
  auto hash = HashPassword(request->NewPassword);
  if (!hash) {
    return InternalError(hash.Err());
  }
  auto session = db.Lock();
  auto update =
      session.Prepare("UPDATE users SET password_hash = ?1, password_change_required = 0 WHERE id = ?2");
  if (!update) {
    return InternalError(update.Err());
  }
  if (util::Status updated = update->Bind(1, *hash).Bind(2, call.principal.userId).Run(); !updated) {
    return InternalError(updated.Err());
  }
  if (util::Status revoked = RevokeOtherLoginTokens(session, call.principal.userId, call.principal.tokenId);
      !revoked) {
    return InternalError(revoked.Err());
  }
  return MessageReply(200, "ok");
}

Reply completeOnboarding(Database& db, const Call& call) {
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
  if (!user->has_value() || !(*user)->onboardingPending) {
    return MessageReply(409, "onboarding already completed");
  }
  auto hash = HashPassword(request->Password);
  if (!hash) {
    return InternalError(hash.Err());
  }
  auto session = db.Lock();
  Transaction transaction(session);
  if (!transaction.Begun()) {
    return InternalError(transaction.Begun().Err());
  }
  auto existing = FindProject(session, call.principal.accountId, request->ProjectName);
  if (!existing) {
    return InternalError(existing.Err());
  }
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
  auto throttle = std::make_shared<LoginThrottle>();
  router.Add("POST", "/v1/login", Access::kPublic,
             [&db, throttle](const Call& call) { return login(db, *throttle, call); });
  router.Add("POST", "/v1/reset-password", Access::kPublic, resetPassword);
  router.Add("GET", "/v1/_token/valid", Access::kAccount,
             [](const Call&) { return MessageReply(200, "ok"); });
  router.Add("PATCH", "/v1/users/password", Access::kUser,
             [&db](const Call& call) { return updatePassword(db, call); });
  router.Add("POST", "/v1/users/onboard", Access::kUser,
             [&db](const Call& call) { return completeOnboarding(db, call); });
}

} // namespace nubo::platform
