/*
 * Accepts bug reports and general feedback and keeps both in one table, told apart by the kind
 * column. Each handler decodes the body to check its required text and take the client version,
 * then calls store, which inserts the body under a new id and the caller's account.
 */
#include "api/feedback_records.h"
#include "auth/tokens.h"
#include "routes/routes.h"
#include "security/crypto.h"

namespace nubo::platform {
namespace {

// Kept as the JSON the client sent, for whoever reads the data folder.
Reply store(Database& db, const Call& call, const std::string& kind, const std::string& clientVersion) {
  // Made before the database is locked, so a failure here returns without having touched it.
  auto id = NewUuid();
  if (!id) {
    return InternalError(id.Err());
  }
  auto session = db.Lock();
  auto insert =
      session.Prepare("INSERT INTO feedback (id, account_id, kind, client_version, body, created_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!insert) {
    return InternalError(insert.Err());
  }
  // The body is bound as received, not re-encoded from the decoded record, so fields the handlers
  // do not look at are kept too.
  insert->Bind(1, *id)
      .Bind(2, call.principal.accountId)
      .Bind(3, kind)
      .Bind(4, clientVersion)
      .Bind(5, call.body)
      .Bind(6, NowUnix());
  if (util::Status inserted = insert->Run(); !inserted) {
    return InternalError(inserted.Err());
  }
  return MessageReply(201, "thank you for your feedback");
}

Reply bugReport(Database& db, const Call& call) {
  auto request = DecodeBody<api::CreateBugReportPayload>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  // Only emptiness is tested: a text of a single space passes.
  if (request->ActualBehavior.empty()) {
    return MessageReply(400, "actual_behavior is required");
  }
  return store(db, call, "bug", request->ClientVersion);
}

Reply generalFeedback(Database& db, const Call& call) {
  auto request = DecodeBody<api::CreateGeneralFeedbackPayload>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  if (request->Feedback.empty()) {
    return MessageReply(400, "feedback is required");
  }
  return store(db, call, "general", request->ClientVersion);
}

} // namespace

void AddFeedbackRoutes(Router& router, Database& db) {
  router.Add("POST", "/v1/feedback/bug", Access::kAccount,
             [&db](const Call& call) { return bugReport(db, call); });
  router.Add("POST", "/v1/feedback/general", Access::kAccount,
             [&db](const Call& call) { return generalFeedback(db, call); });
}

} // namespace nubo::platform
