/*
 * Shows what an account owes, as text or as one JSON document, and can redeem a promotion code
 * before doing so. The platform's summary is fetched, its details are sorted in place by product,
 * and the result goes either to the JSON encoder or to the table and closing lines. Both forms
 * share the same helpers for the amount due and for deciding which sizes are gigabytes, so a
 * change there reaches both. The request for details is passed to the platform and also decides
 * whether they are written out.
 */
#include "cli/commands/balance.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/json_codec.h"
#include "cli/messages.h"
#include "cli/steps.h"
#include "cli/table.h"
#include "util/quantity.h"

namespace nubo::cli::commands {
namespace {

// One billed item as --json writes it: the platform's record, plus the size as a number of
// gigabytes where it is one (the size of a container is a plan name).
struct BalanceDetailJson {
  std::string Product;
  std::string Name;
  std::string Size;
  // Stays empty for products not measured in gigabytes and for a size that does not parse. `Size`
  // carries the platform's text in either case.
  std::optional<std::uint64_t> SizeGb;
  double Usage = 0;
  std::string Unit;
  double Total = 0;
  std::int64_t Count = 0;
};

// The balance as --json writes it; the details only when they were asked for, so that an absent
// list is not read as an account with nothing billed.
struct BalanceJson {
  util::Timestamp NextDueDate;
  double Total = 0;
  double Credit = 0;
  double TotalDue = 0;
  // Optional so that "not asked for" and "asked for, but nothing billed" remain two different
  // states.
  std::optional<std::vector<BalanceDetailJson>> Details;
};

} // namespace
} // namespace nubo::cli::commands

namespace nubo::api {

template <> struct JsonFields<cli::commands::BalanceDetailJson> {
  using Record = cli::commands::BalanceDetailJson;
  static constexpr auto kList = std::tuple{
      JsonKey("product", &Record::Product), JsonKey("name", &Record::Name),   JsonKey("size", &Record::Size),
      JsonKey("size_gb", &Record::SizeGb),  JsonKey("usage", &Record::Usage), JsonKey("unit", &Record::Unit),
      JsonKey("total", &Record::Total),     JsonKey("count", &Record::Count)};
};

template <> struct JsonFields<cli::commands::BalanceJson> {
  using Record = cli::commands::BalanceJson;
  static constexpr auto kList =
      std::tuple{JsonKey("next_due_date", &Record::NextDueDate), JsonKey("total", &Record::Total),
                 JsonKey("credit", &Record::Credit), JsonKey("total_due", &Record::TotalDue),
                 JsonKey("details", &Record::Details, JsonRule::kOmitEmpty)};
};

} // namespace nubo::api

namespace nubo::cli::commands {
namespace {

// Sizes of these products are gigabytes.
bool sizeInGigabytes(std::string_view product) {
  // The comparison is exact, including case. A product missing from this list, such as
  // "Containers", keeps its size as plain text: no "G" in the table and no number in the JSON.
  return product == "Volumes" || product == "Buckets" || product == "Free bucket" || product == "Free volume";
}

// The month and day of `when` in the time zone it was written with, not the local one: the due
// date is a calendar day of the billing system.
std::string dueDate(const util::Timestamp& when) {
  static constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};
  // Adding the offset gives the clock time as it was written. For example, 00:30 on March 1 2024
  // at +02:00 is 22:30 UTC on February 29; adding 7200 seconds brings it back to March 1, where
  // using UTC alone would name the wrong day.
  const std::chrono::sys_seconds local{std::chrono::seconds(when.UnixSeconds() + when.OffsetSeconds())};
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(local)};
  // Months count from 1 and the array from 0, hence the subtraction: March is 3 and reads index 2.
  return fmt::format("{} {}", kMonths.at(static_cast<unsigned>(day.month()) - 1),
                     static_cast<unsigned>(day.day()));
}

// What is left to pay once the credit is used.
double totalDue(const api::BalanceSummary& summary) { return std::max(summary.Total - summary.Credit, 0.0); }

std::string encodeBalanceJson(const api::BalanceSummary& summary, bool details) {
  BalanceJson record{summary.NextDueDate, summary.Total, summary.Credit, totalDue(summary), std::nullopt};
  if (details) {
    // Creates the list before the loop, so it is present even when the summary has no details.
    std::vector<BalanceDetailJson>& rows = record.Details.emplace();
    for (const api::BalanceDetails& d : summary.Details) {
      std::optional<std::uint64_t> gigabytes;
      if (sizeInGigabytes(d.Product)) {
        if (auto quantity = util::ParseQuantity(d.Size)) {
          gigabytes = quantity->MultipleOf(1);
        }
      }
      // Filled by position, so the order must match the fields of BalanceDetailJson; several
      // neighbours share a type and a swap would go unnoticed by the compiler.
      rows.push_back({d.Product, d.Name, d.Size, gigabytes, d.Usage, d.Unit, d.Total, d.Count});
    }
  }
  return api::EncodeJson(record);
}

} // namespace

namespace detail {

// Gives the place of a product in the listing, free ones first. A name not in the table gets 0 and
// so sorts ahead of all known products, which keeps a new product visible at the top.
int ProductRank(std::string_view product) {
  static constexpr std::array<std::pair<std::string_view, int>, 7> kRanks = {{
      {"Free container", 1},
      {"Free bucket", 2},
      {"Free volume", 3},
      {"Containers", 4},
      {"Jobs", 5},
      {"Buckets", 6},
      {"Volumes", 7},
  }};
  for (const auto& [name, rank] : kRanks) {
    if (name == product) {
      return rank;
    }
  }
  return 0;
}

// The sort is stable, so items of one product keep the order the platform sent. For example,
// Volumes a, Jobs b, Volumes c becomes Jobs b, Volumes a, Volumes c, because Jobs rank 5 and
// Volumes 7.
void SortBalanceDetails(std::vector<api::BalanceDetails>& details) {
  std::stable_sort(details.begin(), details.end(),
                   [](const api::BalanceDetails& a, const api::BalanceDetails& b) {
                     return ProductRank(a.Product) < ProductRank(b.Product);
                   });
}

} // namespace detail

Outcome Balance::GetAccountBalance(const std::string& accountId, const BalanceOptions& options,
                                   IoContext& io) const {
  auto balance = SpinnerStep(io, "Getting balance information", {"Cannot get your balance: ", ""},
                             [&] { return server.GetAccountBalance(accountId, options.details); });
  if (!balance) {
    return Reported(io.err, balance.Err());
  }
  api::BalanceSummary& summary = *balance;
  // Done before the output format is chosen, so the JSON list and the table have the same order.
  // `summary` refers into `balance`, so this sorts the fetched data itself, without a copy.
  detail::SortBalanceDetails(summary.Details);
  if (io.settings.json) {
    PrintJson(io.out, encodeBalanceJson(summary, options.details));
    return Outcome::Success();
  }
  PrintMessage(io.out, "\n");

  if (options.details) {
    Table rows = {{"PRODUCT", "NAME", "SIZE", "USAGE", "UNIT", "TOTAL (€)"}};
    for (const api::BalanceDetails& d : summary.Details) {
      // A volume of size "10" is shown as "10G", while the size of a container is a plan name and
      // stays as it is.
      rows.push_back({d.Product, d.Name, sizeInGigabytes(d.Product) ? d.Size + "G" : d.Size,
                      fmt::format("{:.2f}", d.Usage), d.Unit, fmt::format("{:.2f}", d.Total)});
    }
    PrintTable(io, rows);
    PrintMessage(io.out, "\n");
  }

  PrintMessage(io.out, "Your current usage balance is: {:.2f}€\n", summary.Total);
  // Without credit these two lines would add nothing to the total above. With a total of 30.00 and
  // a credit of 12.50 the amount due is 17.50; with a total of 10.00 it is 0.00, as it does not go
  // below zero.
  if (summary.Credit != 0) {
    PrintMessage(io.out, "Your available credit is: {:.2f}€\n", summary.Credit);
    PrintMessage(io.out, "Total due: {:.2f}€\n", totalDue(summary));
  }
  PrintMessage(io.out, "Due on {}\n", dueDate(summary.NextDueDate));
  return Outcome::Success();
}

// The code is optional: without one the command just shows the balance. A code that is refused
// ends the command there, so no balance follows the error.
Outcome Balance::RedeemPromoCode(const PromoCodeOptions& options, IoContext& io) const {
  if (options.code) {
    if (auto redeemed = server.RedeemPromoCode(appConfig.Account, *options.code); !redeemed) {
      return Reported(io.err, redeemed);
    }
    PrintMessage(io.out, "Promotion code has been successfully redeemed!\n\n");
  }
  // Fetched after the redemption, so the request is made with the code already applied. The
  // options are left at their defaults.
  return GetAccountBalance(appConfig.Account, {}, io);
}

} // namespace nubo::cli::commands
