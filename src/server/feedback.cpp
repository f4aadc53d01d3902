/*
 * Posts a user's feedback as JSON through one shared helper, which reads nothing from the reply
 * but its status: success is an empty Status, and the payload is not kept.
 */
#include "server/operation.h"

namespace nubo::server {

namespace {

// Any status but 201 is told by its status line.
template <typename Payload>
util::Status sendFeedback(const Server& server, const std::string& path, const Payload& payload) {
  auto response = Exchange(server, {.method = "POST", .path = path, .body = JsonBody(payload)});
  // A 401 leaves here too: Exchange has already made it UnauthorizedError, so it never gets as far
  // as the status line.
  if (!response) {
    return response.Err();
  }
  if (response->status != 201) {
    return util::Error("server responded with " + response->StatusLine());
  }
  return {};
}

} // namespace

util::Status Server::CreateBugReport(const api::CreateBugReportPayload& payload) const {
  return sendFeedback(*this, "/feedback/bug", payload);
}

util::Status Server::CreateGeneralFeedback(const api::CreateGeneralFeedbackPayload& payload) const {
  return sendFeedback(*this, "/feedback/general", payload);
}

} // namespace nubo::server
