/*
 * Sends the requests about a user's login, password, token and onboarding. Most build a payload,
 * pass it to Exchange and then sort the outcome in two steps: first an error in place of a
 * response, then the status of the response. Login and the password reset are sent as anonymous
 * calls and word their own errors.
 */
#include "server/operation.h"

#include <fmt/core.h>

namespace nubo::server {

namespace {

// The requests made before a login tell a connection failure and a refused redirect as they are and
// any other failure in one text of their own.
util::Error unsentError(const util::Error& error) {
  if (error.Is(ConnectionError()) || error.Is(RefusedRedirect())) {
    return error; // it says why the platform could not be reached
  }
  return util::Error("an error occurred while connecting to the server");
}

} // namespace

util::Result<api::LoginData> Server::Login(const std::string& email, const std::string& password,
                                           const std::string& expiresIn) const {
  api::LoginRequest body;
  body.Email = email;
  body.Password = password;
  body.ExpiresIn = expiresIn;
  auto response =
      Exchange(*this, {.method = "POST", .path = "/login", .body = JsonBody(body), .anonymous = true});
  if (!response) {
    // The unauthorized case has to be picked out before unsentError, which would turn it into the
    // general connection text.
    return response.Err().Is(UnauthorizedError()) ? util::Error("please verify your credentials")
                                                  : unsentError(response.Err());
  }
  // Tested ahead of the general check below, which would otherwise swallow the 429 and lose the
  // more precise message.
  if (response->status == 429) {
    return TooManyAttemptsError(*response);
  }
  if (response->status != 200) {
    return util::Error("an error occurred while authenticating to the server");
  }
  return DataOf<api::LoginData>(*response);
}

// Judged by the status alone; the body of the reply is not read.
util::Status Server::ResetPassword(const std::string& email) const {
  api::ResetPasswordRequest body;
  body.Email = email;
  auto response = Exchange(
      *this, {.method = "POST", .path = "/reset-password", .body = JsonBody(body), .anonymous = true});
  if (!response) {
    return unsentError(response.Err());
  }
  if (response->status != 200) {
    return util::Error("an error occurred while resetting your password");
  }
  return {};
}

// Takes no token: the call is not anonymous, so the one under test is the server object's own.
util::Status Server::IsTokenValid() const {
  return Perform(*this, {.method = "GET", .path = "/_token/valid", .statusOnly = true});
}

util::Status Server::UpdatePassword(const std::string& currentPassword,
                                    const std::string& newPassword) const {
  api::UpdatePasswordPayload body;
  body.CurrentPassword = currentPassword;
  body.NewPassword = newPassword;
  // The call is kept in a variable because it is needed after the exchange: its success status is
  // compared with the reply, and ReplyError takes it too.
  const Call call{.method = "PATCH", .path = "/users/password", .body = JsonBody(body), .statusOnly = true};
  auto response = Exchange(*this, call);
  if (!response) {
    return response.Err();
  }
  if (response->status == 429) {
    return TooManyAttemptsError(*response);
  }
  if (response->status != call.success) {
    return ReplyError(call, *response);
  }
  // The reply must still be an envelope, though nothing in it is read.
  auto updated = DataOf<api::EmptyData>(*response);
  if (!updated) {
    return updated.Err();
  }
  return {};
}

// The envelope is parsed before the status is looked at, since both outcomes use its message: as
// the value for 200, as the error otherwise. An unreadable body is an error even with 200, and
// then reads "server responded with code 200".
util::Result<std::string> Server::CompleteUserOnboarding(const api::CompleteOnboardingPayload& data) const {
  auto response = Exchange(*this, {.method = "POST", .path = "/users/onboard", .body = JsonBody(data)});
  if (!response) {
    return response.Err();
  }
  auto envelope = ParseResponse<api::EmptyData>(response->body);
  if (!envelope) {
    return util::Error(fmt::format("server responded with code {}", response->status));
  }
  if (response->status != 200) {
    return util::Error(envelope->Message);
  }
  return envelope->Message;
}

} // namespace nubo::server
