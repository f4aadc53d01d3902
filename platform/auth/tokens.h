#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "http/router.h"
#include "store/database.h"

namespace nubo::platform {

enum class TokenKind { kLogin, kDeploy };

struct IssuedToken {
  std::string id;
  std::string token; // given to the client once; only its digest is kept
};

// A fresh random token (32 bytes, hexadecimal) stored as its SHA-256 digest, valid for `lifetime`.
util::Result<IssuedToken> IssueToken(Database::Session& session, TokenKind kind, const std::string& userId,
                                     const std::string& accountId, std::chrono::seconds lifetime);

// The principal of a token that exists and has not expired.
util::Result<std::optional<Principal>> Authenticate(Database& db, std::string_view token);

// After a password change, every other session of the user ends; deploy tokens stay, they belong to
// the account's pipelines.
util::Status RevokeOtherLoginTokens(Database::Session& session, const std::string& userId,
                                    const std::string& keptTokenId);

// Expired tokens are refused anyway; this keeps the table from growing with them.
util::Status PurgeExpiredTokens(Database::Session& session);

// "7d", "12h", "30m", "45s", "2w": a positive whole number and one unit, at most a year.
std::optional<std::chrono::seconds> ParseLifetime(std::string_view text);

inline constexpr std::chrono::seconds kDefaultLoginLifetime = std::chrono::hours(24);
// Long enough for a pipeline, short enough that a forgotten token does not stay valid for good.
inline constexpr std::chrono::seconds kDeployTokenLifetime = std::chrono::hours(24 * 90);

// Seconds since 1970, the unit of every stored time.
std::int64_t NowUnix();

} // namespace nubo::platform
