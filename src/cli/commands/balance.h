#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/billing_records.h"
#include "cli/io.h"
#include "cli/outcome.h"
#include "config/app_config.h"
#include "server/server.h"
#include "util/result.h"

#include <utility>

namespace nubo::cli::commands {

struct BalanceOptions {
  bool details = false; // one table row per billed product
};

struct PromoCodeOptions {
  std::optional<std::string> code; // the first argument; nothing is redeemed without one
};

// Billing balance and promo codes. Each handler prints its own messages and returns how it ended.
struct Balance {
  config::AppConfig appConfig;
  server::Server server;

  Outcome GetAccountBalance(const std::string& accountId, const BalanceOptions& options, IoContext& io) const;
  // Redeems the code when there is one, then shows the account's balance.
  Outcome RedeemPromoCode(const PromoCodeOptions& options, IoContext& io) const;
};

inline Balance NewBalance(config::AppConfig c, server::Server s) {
  return Balance{std::move(c), std::move(s)};
}

namespace detail {

// The display rank of a billed product, lower first; 0 for products the client does not know.
int ProductRank(std::string_view product);

// Orders details by ProductRank; details of the same rank keep their order.
void SortBalanceDetails(std::vector<api::BalanceDetails>& details);

} // namespace detail

} // namespace nubo::cli::commands
