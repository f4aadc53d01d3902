#include "server/operation.h"

namespace nubo::server {

using detail::bearer;
using detail::endpoint;

util::Result<api::LoginData> Server::Login(const std::string& email, const std::string& password,
                                           const std::string& expiresIn) const {
  api::LoginRequest body;
  body.Email = email;
  body.Password = password;
  body.ExpiresIn = expiresIn;
  auto response = MakeRequestWithPayload(*this, endpoint(*this, "/login"), "POST", body, std::nullopt);
  if (!response) {
    if (response.Err().Is(UnauthorizedError())) {
      return util::Error("please verify your credentials");
    }
    if (response.Err().Is(ConnectionError())) {
      return response.Err(); // it says why the platform could not be reached
    }
    return util::Error("an error occurred while connecting to the server");
  }
  if (response->status != 200) {
    return util::Error("an error occurred while authenticating to the server");
  }
  return detail::dataOf<api::LoginData>(*response);
}

util::Status Server::ResetPassword(const std::string& email) const {
  api::ResetPasswordRequest body;
  body.Email = email;
  auto response =
      MakeRequestWithPayload(*this, endpoint(*this, "/reset-password"), "POST", body, std::nullopt);
  if (!response) {
    if (response.Err().Is(ConnectionError())) {
      return response.Err();
    }
    return util::Error("an error occurred while connecting to the server");
  }
  if (response->status != 200) {
    return util::Error("an error occurred while resetting your password");
  }
  return {};
}

util::Status Server::IsTokenValid() const {
  auto response = MakeRequest(*this, endpoint(*this, "/_token/valid"), "GET", bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return statusError(response->status);
  }
  return {};
}

util::Status Server::UpdatePassword(const std::string& currentPassword,
                                    const std::string& newPassword) const {
  api::UpdatePasswordPayload body;
  body.CurrentPassword = currentPassword;
  body.NewPassword = newPassword;
  auto response =
      MakeRequestWithPayload(*this, endpoint(*this, "/users/password"), "PATCH", body, bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return statusError(response->status);
  }
  if (auto envelope = ParseResponse<api::EmptyData>(response->body); !envelope) {
    return envelope.Err();
  }
  return {};
}

util::Result<std::string> Server::CompleteUserOnboarding(const api::CompleteOnboardingPayload& data) const {
  auto response =
      MakeRequestWithPayload(*this, endpoint(*this, "/users/onboard"), "POST", data, bearer(*this));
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
