/*
 * Issues, lists and revokes deploy tokens for the caller's account through three HTTP handlers.
 * Each handler takes a database session, which holds the connection's lock until the handler
 * returns, and turns a database failure into an internal error reply. The account comes from the
 * authenticated principal and not from the request, so a caller reaches only that account's
 * tokens. The registered lambdas keep a reference to the database, which must therefore outlive
 * the router.
 */
#include <vector>

#include "api/token_records.h"
#include "auth/tokens.h"
#include "routes/routes.h"

namespace nubo::platform {
namespace {

Reply createDeployToken(Database& db, const Call& call) {
  auto session = db.Lock();
  auto issued = IssueToken(session, TokenKind::kDeploy, call.principal.userId, call.principal.accountId,
                           kDeployTokenLifetime);
  if (!issued) {
    return InternalError(issued.Err());
  }
  return DataReply(201, api::CreateDeployTokenData{issued->id, issued->token});
}

Reply listDeployTokens(Database& db, const Call& call) {
  auto session = db.Lock();
  // The row callback below picks columns by position, so the two must change together: digest is
  // column 3 and id column 4. A token whose expiry equals the current second is already left out,
  // and id breaks ties between tokens created in the same second.
  auto select = session.Prepare("SELECT account_id, created_at, expires_at, digest, id, user_id FROM tokens "
                                "WHERE account_id = ?1 AND kind = 'deploy' AND expires_at > ?2 "
                                "ORDER BY created_at, id");
  if (!select) {
    return InternalError(select.Err());
  }
  select->Bind(1, call.principal.accountId).Bind(2, NowUnix());
  auto tokens = select->Rows([](const Statement& row) {
    api::ScopeToken token;
    token.AccountId = row.Text(0);
    token.CreatedAt = util::Timestamp::FromUnix(row.Int(1));
    token.ExpiresAt = util::Timestamp::FromUnix(row.Int(2));
    token.Hash = row.Text(3);
    token.Id = row.Text(4);
    token.Scope = "deploy";
    token.UserId = row.Text(5);
    return token;
  });
  if (!tokens) {
    return InternalError(tokens.Err());
  }
  return DataReply(200, *tokens);
}

Reply revokeDeployToken(Database& db, const Call& call) {
  auto id = call.Param("id");
  if (!id) {
    return MessageReply(400, "invalid token id");
  }
  auto session = db.Lock();
  // The account and kind conditions make another account's token, or one of another kind, look
  // like an unknown id: no row goes and the reply is 404. Expiry is not checked, so an expired
  // deploy token can still be deleted.
  auto remove = session.Prepare("DELETE FROM tokens WHERE id = ?1 AND account_id = ?2 AND kind = 'deploy'");
  if (!remove) {
    return InternalError(remove.Err());
  }
  if (util::Status removed = remove->Bind(1, *id).Bind(2, call.principal.accountId).Run(); !removed) {
    return InternalError(removed.Err());
  }
  if (session.Changes() == 0) {
    return MessageReply(404, "token not found");
  }
  return MessageReply(200, "token revoked");
}

} // namespace

// Deploy tokens are managed with a login token only: a leaked deploy token cannot mint others.
void AddTokenRoutes(Router& router, Database& db) {
  router.Add("POST", "/v1/tokens/deploy", Access::kUser,
             [&db](const Call& call) { return createDeployToken(db, call); });
  router.Add("GET", "/v1/tokens/deploy", Access::kUser,
             [&db](const Call& call) { return listDeployTokens(db, call); });
  router.Add("DELETE", "/v1/tokens/deploy/{id}", Access::kUser,
             [&db](const Call& call) { return revokeDeployToken(db, call); });
}

} // namespace nubo::platform
