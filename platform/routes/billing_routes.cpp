/*
 * Prices what an account holds for a month and redeems promo codes for credit. Both handlers first
 * check that the account in the path is the caller's, then work in a single database session.
 * Balance turns each holding into a priced line, adds the lines up in whole cents and reports the
 * credit beside the total without subtracting it.
 */
#include <ctime>
#include <vector>

#include <fmt/core.h>

#include "api/billing_records.h"
#include "auth/tokens.h"
#include "routes/account_access.h"
#include "routes/routes.h"
#include "store/holdings.h"

namespace nubo::platform {
namespace {

// The price table, in euro per month.
constexpr double kVolumePerGB = 0.08;
constexpr double kBucket = 1.00;  // the first bucket of an account is free
constexpr double kReplica = 2.50; // one running replica of a service, whatever its size

// Midnight UTC of the first day of next month: when the month's usage falls due.
util::Timestamp nextDueDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::tm due{};
  // tm_mon counts from 0, so December is 11: the year goes up by one and the month becomes (11 +
  // 1) % 12 = 0, January.
  due.tm_year = utc.tm_mon == 11 ? utc.tm_year + 1 : utc.tm_year;
  due.tm_mon = (utc.tm_mon + 1) % 12;
  due.tm_mday = 1;
  // timegm reads the fields as UTC, matching gmtime_r above; mktime would shift the date by the
  // server's time zone.
  return util::Timestamp::FromUnix(static_cast<std::int64_t>(timegm(&due)));
}

// Whole cents, so that totals add up exactly as shown.
double euros(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

// Gives one line per holding, in the order received. That order decides which bucket is the free
// one: the first met.
std::vector<api::BalanceDetails> priceHoldings(const std::vector<Holding>& holdings) {
  std::vector<api::BalanceDetails> lines;
  bool freeBucketUsed = false;
  for (const Holding& holding : holdings) {
    api::BalanceDetails line;
    line.Name = holding.name;
    line.Count = 1;
    if (holding.kind == Holding::Kind::kVolume) {
      line.Product = "Volumes";
      line.Name = holding.project + "/" + holding.name;
      line.Size = std::to_string(holding.sizeGB);
      line.Usage = static_cast<double>(holding.sizeGB);
      line.Unit = "GB";
      // Adding 0.5 before the cast rounds to the nearest cent: 10 GB is 10 * 0.08 * 100 + 0.5 =
      // 80.5, cut to 80 cents, or 0.80.
      line.Total =
          euros(static_cast<std::int64_t>(static_cast<double>(holding.sizeGB) * kVolumePerGB * 100 + 0.5));
    } else if (holding.kind == Holding::Kind::kService) {
      line.Product = "Services";
      line.Name = holding.project + "/" + holding.name;
      line.Count = holding.replicas;
      line.Size = "0";
      line.Usage = static_cast<double>(holding.replicas);
      line.Unit = "replica";
      // Three replicas make 3 * 2.50 * 100 + 0.5 = 750.5, cut to 750 cents, or 7.50. With no
      // replicas the line stays but costs 0.
      line.Total =
          euros(static_cast<std::int64_t>(static_cast<double>(holding.replicas) * kReplica * 100 + 0.5));
    } else {
      // Whatever is neither a volume nor a service is billed as a bucket, so a new holding kind
      // needs its own branch above.
      line.Product = freeBucketUsed ? "Buckets" : "Free bucket";
      line.Size = "0";
      line.Usage = 1;
      line.Unit = "bucket";
      line.Total = freeBucketUsed ? kBucket : 0.0;
      freeBucketUsed = true;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

Reply balance(Database& db, const Call& call) {
  // An id that is badly escaped turns into an empty string, which AccountProblem refuses with 400
  // because the account is required here.
  if (auto problem = AccountProblem(call.Param("id").value_or(""), call.principal, true)) {
    return *problem;
  }
  auto session = db.Lock();
  auto holdings = ListHoldings(session, call.principal.accountId);
  if (!holdings) {
    return InternalError(holdings.Err());
  }
  // SUM over no rows is NULL, so COALESCE gives an account without redemptions a credit of 0. The
  // query yields a row either way, which is why a missing row is treated as an error below.
  auto credit = session.Prepare("SELECT COALESCE(SUM(c.amount_cents), 0) FROM promo_redemptions r JOIN "
                                "promo_codes c ON c.code = r.code WHERE r.account_id = ?1");
  if (!credit) {
    return InternalError(credit.Err());
  }
  auto row = credit->Bind(1, call.principal.accountId).Step();
  if (!row || !*row) {
    return InternalError(row ? util::Error("no credit row") : row.Err());
  }
  api::BalanceSummary summary;
  summary.NextDueDate = nextDueDate();
  summary.Credit = euros(credit->Int(0));
  std::vector<api::BalanceDetails> lines = priceHoldings(*holdings);
  std::int64_t totalCents = 0;
  for (const api::BalanceDetails& line : lines) {
    // Gets the cents back from the euro amount. The 0.5 matters because products can land just
    // below the whole number: 0.29 * 100 is slightly under 29 and would be cut to 28.
    totalCents += static_cast<std::int64_t>(line.Total * 100 + 0.5);
  }
  summary.Total = euros(totalCents);
  const auto details = call.query.find("showDetails");
  if (details != call.query.end() && details->second == "true") {
    // Moved only after the sum is done. Without showDetails=true the total still covers every
    // line, and only the breakdown is left out.
    summary.Details = std::move(lines);
  }
  return DataReply(200, summary);
}

Reply redeemPromoCode(Database& db, const Call& call) {
  if (auto problem = AccountProblem(call.Param("id").value_or(""), call.principal, true)) {
    return *problem;
  }
  auto request = DecodeBody<api::RedeemPromoCodePayload>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  if (request->Code.empty()) {
    return MessageReply(400, "code is required");
  }
  auto session = db.Lock();
  // Looked up separately so that an unknown code gets 404, while one already redeemed gets 409
  // further down.
  auto known = session.Prepare("SELECT 1 FROM promo_codes WHERE code = ?1");
  if (!known) {
    return InternalError(known.Err());
  }
  auto row = known->Bind(1, request->Code).Step();
  if (!row) {
    return InternalError(row.Err());
  }
  if (!*row) {
    return MessageReply(404, fmt::format("the promo code {} is not valid", request->Code));
  }
  auto redeem =
      session.Prepare("INSERT INTO promo_redemptions (code, account_id, redeemed_at) VALUES (?1, ?2, "
                      "?3) ON CONFLICT DO NOTHING");
  if (!redeem) {
    return InternalError(redeem.Err());
  }
  if (util::Status redeemed =
          redeem->Bind(1, request->Code).Bind(2, call.principal.accountId).Bind(3, NowUnix()).Run();
      !redeemed) {
    return InternalError(redeemed.Err());
  }
  // A conflicting row makes the INSERT do nothing without an error, so the change count is what
  // reveals a repeated redemption. It has to be read before another statement runs on this
  // session.
  if (session.Changes() == 0) {
    return MessageReply(409, fmt::format("the promo code {} has already been redeemed", request->Code));
  }
  return MessageReply(200, "promo code redeemed");
}

} // namespace

// Access::kAccount keeps deploy tokens out of both routes. The handlers hold `db` by reference, so
// it must outlive the router.
void AddBillingRoutes(Router& router, Database& db) {
  router.Add("GET", "/v1/accounts/{id}/balance", Access::kAccount,
             [&db](const Call& call) { return balance(db, call); });
  router.Add("POST", "/v1/accounts/{id}/promo-code", Access::kAccount,
             [&db](const Call& call) { return redeemPromoCode(db, call); });
}

} // namespace nubo::platform
