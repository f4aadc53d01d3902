/*
 * Serves the bucket endpoints of the platform API from the buckets table. AddBucketRoutes ties
 * each path to a handler, and a handler turns a Call into a Reply: it checks its input, takes a
 * database session, runs one prepared statement and maps the outcome to a status code. The session
 * from Lock lasts until the handler returns, so work that needs no database comes before it. Keys
 * are made once in createBucket and read back by bucketCredentials.
 */
#include <algorithm>
#include <vector>

#include <fmt/core.h>

#include "api/bucket_records.h"
#include "api/volume_records.h"
#include "auth/tokens.h"
#include "routes/routes.h"
#include "security/crypto.h"
#include "util/text.h"
#include "validation.h"

// Bucket names are global, as in any S3 service: uniqueness is checked across accounts, while every
// other query stays within the caller's account.
namespace nubo::platform {
namespace {

// Decimal bytes, the numeric twin of the "5G" text that listBuckets sends as MaxSize; change both
// together or the two figures disagree.
constexpr std::int64_t kFreePlanBucketBytes = 5'000'000'000;

// Takes the first eight characters of the id, so "1234abcd-77" becomes "ns-1234abcd"; a shorter id
// is used whole.
std::string accountNamespace(const std::string& accountId) { return "ns-" + accountId.substr(0, 8); }

Reply createBucket(Database& db, const Call& call) {
  auto request = DecodeBody<api::CreateVolumePayload>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  if (auto problem = NameProblem("name", request->Name)) {
    return MessageReply(400, *problem);
  }
  // The keys are drawn before Lock, so the session is not held meanwhile. Either call can fail;
  // the secret's error is returned only when the access key succeeded.
  auto accessKey = RandomHex(10);
  auto secretKey = RandomHex(20);
  if (!accessKey || !secretKey) {
    return InternalError(accessKey ? secretKey.Err() : accessKey.Err());
  }
  *accessKey = util::ToUpperAscii(*accessKey);
  const std::int64_t now = NowUnix();
  auto session = db.Lock();
  // A taken name must not surface as a database error: DO NOTHING turns the conflict into a run
  // that succeeds with zero changed rows, which becomes the 409 below. Check and insert are thus
  // one statement, with no gap in which another caller could take the name.
  auto insert = session.Prepare("INSERT INTO buckets (name, account_id, access_key, secret_key, created_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT DO NOTHING");
  if (!insert) {
    return InternalError(insert.Err());
  }
  insert->Bind(1, request->Name)
      .Bind(2, call.principal.accountId)
      .Bind(3, *accessKey)
      .Bind(4, *secretKey)
      .Bind(5, now);
  if (util::Status inserted = insert->Run(); !inserted) {
    return InternalError(inserted.Err());
  }
  if (session.Changes() == 0) {
    return MessageReply(409, fmt::format("bucket name {} is already taken", request->Name));
  }
  api::Bucket bucket;
  bucket.AccountId = call.principal.accountId;
  bucket.CreatedAt = util::Timestamp::FromUnix(now);
  bucket.Name = request->Name;
  bucket.Namespace = accountNamespace(call.principal.accountId);
  bucket.Credentials = api::BucketCredentials{*accessKey, *secretKey};
  return DataReply(201, bucket);
}

Reply destroyBucket(Database& db, const Call& call) {
  auto name = call.QueryComponentParam("name");
  if (!name) {
    return MessageReply(400, "invalid bucket name");
  }
  auto session = db.Lock();
  // The account is part of the condition, so a bucket of another account changes no row and gets
  // the same 404 as a name that does not exist.
  auto remove = session.Prepare("DELETE FROM buckets WHERE name = ?1 AND account_id = ?2");
  if (!remove) {
    return InternalError(remove.Err());
  }
  if (util::Status removed = remove->Bind(1, *name).Bind(2, call.principal.accountId).Run(); !removed) {
    return InternalError(removed.Err());
  }
  if (session.Changes() == 0) {
    return MessageReply(404, fmt::format("bucket {} not found", *name));
  }
  return MessageReply(200, "bucket destroyed");
}

Reply bucketCredentials(Database& db, const Call& call) {
  auto name = call.QueryComponentParam("name");
  if (!name) {
    return MessageReply(400, "invalid bucket name");
  }
  auto session = db.Lock();
  auto select =
      session.Prepare("SELECT access_key, secret_key FROM buckets WHERE name = ?1 AND account_id = ?2");
  if (!select) {
    return InternalError(select.Err());
  }
  auto row = select->Bind(1, *name).Bind(2, call.principal.accountId).Step();
  // There are two levels of outcome: a failed step gives no value at all, while a step that worked
  // holds false when no row matched. Only the second is a 404.
  if (!row) {
    return InternalError(row.Err());
  }
  if (!*row) {
    return MessageReply(404, fmt::format("bucket {} not found", *name));
  }
  return DataReply(200, api::BucketCredentials{select->Text(0), select->Text(1)});
}

// 409 when any account holds the name; the answer says nothing else about that account.
Reply bucketUniqueness(Database& db, const Call& call) {
  auto name = call.QueryComponentParam("name");
  if (!name) {
    return MessageReply(400, "invalid bucket name");
  }
  auto session = db.Lock();
  // Only a hint for the client: the name can be taken between this answer and a later create,
  // where the conflict clause decides.
  auto select = session.Prepare("SELECT 1 FROM buckets WHERE name = ?1");
  if (!select) {
    return InternalError(select.Err());
  }
  auto row = select->Bind(1, *name).Step();
  if (!row) {
    return InternalError(row.Err());
  }
  if (*row) {
    return MessageReply(409, fmt::format("bucket name {} is already taken", *name));
  }
  return MessageReply(200, "available");
}

Reply listBuckets(Database& db, const Call& call) {
  auto session = db.Lock();
  auto select =
      session.Prepare("SELECT b.name, b.created_at, a.plan FROM buckets b JOIN accounts a ON a.id = "
                      "b.account_id WHERE b.account_id = ?1 ORDER BY b.name");
  if (!select) {
    return InternalError(select.Err());
  }
  select->Bind(1, call.principal.accountId);
  auto buckets = select->Rows([&call](const Statement& row) {
    const bool free = row.Text(2) == "free";
    api::ObjectBucket bucket;
    bucket.Name = row.Text(0);
    bucket.Namespace = accountNamespace(call.principal.accountId);
    bucket.CreatedAt = util::Timestamp::FromUnix(row.Int(1));
    // Other plans leave MaxSize at its default and report a limit of -1 in the usage figures.
    if (free) {
      bucket.MaxSize = "5G";
    }
    // Nothing is stored behind the buckets of the local platform.
    bucket.Usage = api::BucketUsageInfo{free ? kFreePlanBucketBytes : -1, 0, 0};
    return bucket;
  });
  if (!buckets) {
    return InternalError(buckets.Err());
  }
  return DataReply(200, *buckets);
}

} // namespace

// The handlers hold the database by reference, so it must outlive the router.
void AddBucketRoutes(Router& router, Database& db) {
  router.Add("POST", "/v1/buckets", Access::kAccount,
             [&db](const Call& call) { return createBucket(db, call); });
  router.Add("GET", "/v1/buckets", Access::kAccount,
             [&db](const Call& call) { return listBuckets(db, call); });
  router.Add("DELETE", "/v1/buckets/name/{name}", Access::kAccount,
             [&db](const Call& call) { return destroyBucket(db, call); });
  router.Add("GET", "/v1/buckets/name/{name}/credentials", Access::kAccount,
             [&db](const Call& call) { return bucketCredentials(db, call); });
  router.Add("GET", "/v1/buckets/name/{name}/uniqueness", Access::kAccount,
             [&db](const Call& call) { return bucketUniqueness(db, call); });
}

} // namespace nubo::platform
