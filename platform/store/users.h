#pragma once

#include <string>
#include <string_view>

#include "store/database.h"

namespace nubo::platform {

struct NewUser {
  std::string email;
  std::string password;
  std::string plan = "paid"; // "free" or "paid"
  bool onboardingPending = false;
  bool passwordChangeRequired = false;
};

// Creates the user with an account of its own and returns the account id. Unless onboarding is
// pending (onboarding creates the first project), the account gets a default project named
// kFirstProjectName at once, so that deploying works right after the first login.
util::Result<std::string> CreateUser(Database& db, const NewUser& user);

inline constexpr const char* kFirstProjectName = "main";

// An address as the users table compares it: its NOCASE collation folds the ASCII letters and nothing
// else, so whatever keys on "the same user" by address (the login limits) must fold exactly so.
std::string NormalizedEmail(std::string_view email);

// Adds or replaces a promotion code worth `amountCents`.
util::Status AddPromoCode(Database& db, const std::string& code, std::int64_t amountCents);

} // namespace nubo::platform
