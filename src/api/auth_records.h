/*
 * Describes the JSON bodies for logging in, resetting or changing a password and completing
 * onboarding. Each struct holds plain data, and the JsonFields specialization after it ties JSON
 * keys to members through a compile-time list. A member takes part in the JSON through its entry
 * in that list, so the two have to change together.
 */
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "api/json_fields.h"

namespace nubo::api {

struct LoginRequest {
  std::string Email;
  std::string Password;
  std::optional<std::string> ExpiresIn; // token lifetime such as "7d"
};

template <> struct JsonFields<LoginRequest> {
  // The keys are spelled out apart from the member names, so renaming a member leaves the JSON as
  // it is, while editing a key string changes it. expires_in is left out when no lifetime was
  // given.
  static constexpr auto kList =
      std::tuple{JsonKey("email", &LoginRequest::Email), JsonKey("password", &LoginRequest::Password),
                 JsonKey("expires_in", &LoginRequest::ExpiresIn, JsonRule::kOmitEmpty)};
};

struct ResetPasswordRequest {
  std::string Email;
};

template <> struct JsonFields<ResetPasswordRequest> {
  static constexpr auto kList = std::tuple{JsonKey("email", &ResetPasswordRequest::Email)};
};

struct UpdatePasswordPayload {
  std::string CurrentPassword;
  std::string NewPassword;
};

template <> struct JsonFields<UpdatePasswordPayload> {
  static constexpr auto kList =
      std::tuple{JsonKey("current_password", &UpdatePasswordPayload::CurrentPassword),
                 JsonKey("new_password", &UpdatePasswordPayload::NewPassword)};
};

// Completes an account created with onboarding pending. CreateUser adds no project for such an
// account, so the name and description here are for its first one.
struct CompleteOnboardingPayload {
  std::string Password;
  std::string ProjectName;
  std::string ProjectDescription;
};

template <> struct JsonFields<CompleteOnboardingPayload> {
  static constexpr auto kList =
      std::tuple{JsonKey("password", &CompleteOnboardingPayload::Password),
                 JsonKey("project_name", &CompleteOnboardingPayload::ProjectName),
                 JsonKey("project_description", &CompleteOnboardingPayload::ProjectDescription)};
};

struct LoginData {
  // Optional, so a missing account can be told from an empty name. Unlike expires_in above, its
  // key carries no rule for leaving it out.
  std::optional<std::string> Account;
  std::string Token;
  std::string Organization;
  std::string UserName;
  std::string Role;
  bool MustCompleteOnboarding = false;
  bool MustChangePasswordAfterLogin = false;
  bool HasPaymentMethod = false;
  std::string BillingPlan; // "free" changes the login messages
};

template <> struct JsonFields<LoginData> {
  static constexpr auto kList =
      std::tuple{JsonKey("account", &LoginData::Account),
                 JsonKey("token", &LoginData::Token),
                 JsonKey("organization", &LoginData::Organization),
                 JsonKey("user_name", &LoginData::UserName),
                 JsonKey("role", &LoginData::Role),
                 JsonKey("must_complete_onboarding", &LoginData::MustCompleteOnboarding),
                 JsonKey("must_change_password_after_login", &LoginData::MustChangePasswordAfterLogin),
                 JsonKey("has_payment_method", &LoginData::HasPaymentMethod),
                 JsonKey("billing_plan", &LoginData::BillingPlan)};
};

} // namespace nubo::api
