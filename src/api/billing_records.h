/*
 * Describes the JSON bodies for redeeming a promotion code and for reporting an account's balance.
 * A summary carries the totals and a list of billed items, and each struct is tied to its keys by
 * the JsonFields specialization that follows it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "api/json_fields.h"
#include "util/rfc3339.h"

namespace nubo::api {

struct RedeemPromoCodePayload {
  std::string Code;
};

template <> struct JsonFields<RedeemPromoCodePayload> {
  static constexpr auto kList = std::tuple{JsonKey("code", &RedeemPromoCodePayload::Code)};
};

// One billed item; amounts in euro.
struct BalanceDetails {
  std::string Product; // e.g. "Containers", "Volumes", "Free bucket"
  std::string Name;
  std::string Size;
  double Usage = 0;
  std::string Unit;
  double Total = 0;
  std::int64_t Count = 0;
};

template <> struct JsonFields<BalanceDetails> {
  static constexpr auto kList =
      std::tuple{JsonKey("product", &BalanceDetails::Product), JsonKey("name", &BalanceDetails::Name),
                 JsonKey("size", &BalanceDetails::Size),       JsonKey("usage", &BalanceDetails::Usage),
                 JsonKey("unit", &BalanceDetails::Unit),       JsonKey("total", &BalanceDetails::Total),
                 JsonKey("count", &BalanceDetails::Count)};
};

struct BalanceSummary {
  util::Timestamp NextDueDate;
  // Amounts here are fractions of a euro, whereas the promo_codes table counts whole cents: 1250
  // there corresponds to 12.5 here.
  double Total = 0;  // usage balance in euro
  double Credit = 0; // available credit in euro
  std::vector<BalanceDetails> Details;
};

template <> struct JsonFields<BalanceSummary> {
  // The entries of Details are written with the keys listed for BalanceDetails above, so a change
  // there also changes this body.
  static constexpr auto kList = std::tuple{
      JsonKey("next_due_date", &BalanceSummary::NextDueDate), JsonKey("total", &BalanceSummary::Total),
      JsonKey("credit", &BalanceSummary::Credit), JsonKey("details", &BalanceSummary::Details)};
};

} // namespace nubo::api
