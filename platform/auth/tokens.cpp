/*
 * Issues, looks up and removes access tokens in the tokens table, and parses lifetime texts.
 * IssueToken stores a digest with an expiry time, and Authenticate hashes the presented token to
 * find that row again, so both must use the same digest. Authenticate locks the database itself;
 * the other queries run in a session their caller passes in.
 */
#include "auth/tokens.h"

#include <charconv>

#include "security/crypto.h"

namespace nubo::platform {

std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

util::Result<IssuedToken> IssueToken(Database::Session& session, TokenKind kind, const std::string& userId,
                                     const std::string& accountId, std::chrono::seconds lifetime) {
  auto token = RandomHex(32);
  auto id = NewUuid();
  if (!token || !id) {
    return token ? id.Err() : token.Err();
  }
  auto insert = session.Prepare("INSERT INTO tokens (digest, id, kind, user_id, account_id, created_at, "
                                "expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!insert) {
    return insert.Err();
  }
  const std::int64_t now = NowUnix();
  insert->Bind(1, Sha256Hex(*token))
      .Bind(2, *id)
      .Bind(3, std::string_view(kind == TokenKind::kLogin ? "login" : "deploy"))
      .Bind(4, userId)
      .Bind(5, accountId)
      .Bind(6, now)
      .Bind(7, now + lifetime.count());
  if (util::Status inserted = insert->Run(); !inserted) {
    return inserted.Err();
  }
  return IssuedToken{std::move(*id), std::move(*token)};
}

util::Result<std::optional<Principal>> Authenticate(Database& db, std::string_view token) {
  auto session = db.Lock();
  // Looked up by digest: the comparison happens on a hash of the secret, never on the secret.
  auto select = session.Prepare(
      "SELECT user_id, account_id, kind, id FROM tokens WHERE digest = ?1 AND expires_at > ?2");
  if (!select) {
    return select.Err();
  }
  select->Bind(1, Sha256Hex(token)).Bind(2, NowUnix());
  auto row = select->Step();
  if (!row) {
    return row.Err();
  }
  // No row is not an error: an unknown and an expired token both give an empty optional, while a
  // failed query gives an error.
  if (!*row) {
    return std::optional<Principal>();
  }
  return std::optional<Principal>(
      Principal{select->Text(0), select->Text(1), select->Text(2) == "deploy", select->Text(3)});
}

util::Status RevokeOtherLoginTokens(Database::Session& session, const std::string& userId,
                                    const std::string& keptTokenId) {
  auto remove = session.Prepare("DELETE FROM tokens WHERE user_id = ?1 AND kind = 'login' AND id <> ?2");
  if (!remove) {
    return remove.Err();
  }
  return remove->Bind(1, userId).Bind(2, keptTokenId).Run();
}

util::Status PurgeExpiredTokens(Database::Session& session) {
  // The exact complement of the test in Authenticate: a token whose expires_at equals the current
  // second is already refused, so it may go.
  auto remove = session.Prepare("DELETE FROM tokens WHERE expires_at <= ?1");
  if (!remove) {
    return remove.Err();
  }
  return remove->Bind(1, NowUnix()).Run();
}

std::optional<std::chrono::seconds> ParseLifetime(std::string_view text) {
  if (text.size() < 2) {
    return std::nullopt;
  }
  std::int64_t count = 0;
  const char* end = text.data() + text.size() - 1;
  auto [stop, ec] = std::from_chars(text.data(), end, count);
  // from_chars accepts a minus sign and stops at the first character that is no digit, so "-5m"
  // fails on its sign and "1x2h" on the text left over; an overflowing number shows in ec.
  if (ec != std::errc() || stop != end || count <= 0) {
    return std::nullopt;
  }
  std::int64_t unit = 0;
  switch (text.back()) {
  case 's':
    unit = 1;
    break;
  case 'm':
    unit = 60;
    break;
  case 'h':
    unit = 3600;
    break;
  case 'd':
    unit = 86400;
    break;
  case 'w':
    unit = 7 * 86400;
    break;
  default:
    return std::nullopt;
  }
  constexpr std::int64_t kMaximum = 366 * 86400;
  // Dividing the limit keeps the product from overflowing: for weeks it allows 31622400 / 604800 =
  // 52, so "53w" is refused, while "366d" just passes.
  if (count > kMaximum / unit) {
    return std::nullopt;
  }
  return std::chrono::seconds(count * unit);
}

} // namespace nubo::platform
