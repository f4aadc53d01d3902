// balance and balance promo-code, run as the real executable against the mock platform.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/table.h"
#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/table_text.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

constexpr const char* kBalancePath = "/v1/accounts/acc-1/balance";
constexpr const char* kSpinnerDone = "Getting balance information    successful\n";

Json detail(const char* product, const char* name, const char* size, double usage, const char* unit,
            double total) {
  return Json{{"product", product}, {"name", name},   {"size", size}, {"usage", usage},
              {"unit", unit},       {"total", total}, {"count", 1}};
}

struct BalancePlatform {
  Json summary = {{"next_due_date", "2024-03-01T00:30:00+01:00"}, {"total", 12.5}, {"credit", 0}};
  MockPlatform mock; // after `summary`, which its handler reads
  NuboRun nubo;
  BalancePlatform() {
    mock.AcceptAnyToken();
    mock.On("GET", kBalancePath, [this](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, summary));
    });
    nubo.WriteConfig(mock.ApiRoot(), "tok", "acc-1");
  }
};

TEST(Balance, AmountsCreditAndDueDate) {
  const struct {
    const char* name;
    double total;
    double credit;
    std::string want;
  } cases[] = {
      // The date is the 1st of March in its own zone, though still February in UTC.
      {"no credit", 12.5, 0, "Your current usage balance is: 12.50€\nDue on March 1\n"},
      {"credit above the total", 12.5, 20,
       "Your current usage balance is: 12.50€\nYour available credit is: 20.00€\nTotal due: 0.00€\nDue on "
       "March 1\n"},
      {"credit below the total", 30.456, 10,
       "Your current usage balance is: 30.46€\nYour available credit is: 10.00€\nTotal due: 20.46€\nDue on "
       "March 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BalancePlatform platform;
    platform.summary["total"] = c.total;
    platform.summary["credit"] = c.credit;
    ProcessResult r = platform.nubo({"balance"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(After(r.out, kSpinnerDone), "\n" + c.want);
    const auto requests = platform.mock.Requests();
    EXPECT_EQ(requests.back().target, kBalancePath);
  }
}

TEST(Balance, DetailsInProductOrder) {
  BalancePlatform platform;
  platform.summary["details"] = Json::array({
      detail("Volumes", "data", "10", 720, "hours", 1.2),
      detail("Containers", "web", "small", 719.999, "hours", 3.456),
      detail("Free container", "api", "nano", 0.5, "hours", 0),
      detail("Free bucket", "files", "5", 1, "hours", 0),
  });
  ProcessResult r = platform.nubo({"balance", "--details"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(After(r.out, kSpinnerDone),
            "\n" +
                TableText({{"PRODUCT", "NAME", "SIZE", "USAGE", "UNIT", "TOTAL (€)"},
                           {"Free container", "api", "nano", "0.50", "hours", "0.00"},
                           {"Free bucket", "files", "5G", "1.00", "hours", "0.00"},
                           {"Containers", "web", "small", "720.00", "hours", "3.46"},
                           {"Volumes", "data", "10G", "720.00", "hours", "1.20"}}) +
                "\nYour current usage balance is: 12.50€\nDue on March 1\n");
  EXPECT_EQ(platform.mock.Requests().back().Query("showDetails"), "true");

  // Without the flag, details are neither asked for nor shown.
  ProcessResult plain = platform.nubo({"balance"});
  EXPECT_EQ(After(plain.out, kSpinnerDone), "\nYour current usage balance is: 12.50€\nDue on March 1\n");
  EXPECT_EQ(platform.mock.Requests().back().Query("showDetails"), std::nullopt);
}

TEST(Balance, FailureIsReportedTwice) {
  BalancePlatform platform;
  platform.mock.On("GET", kBalancePath, [](const RecordedRequest&) {
    return MockResponse::Json(500, MockPlatform::Envelope(500, nullptr, "billing unavailable"));
  });
  ProcessResult r = platform.nubo({"balance"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Cannot get your balance: billing unavailable\nCannot perform command: billing unavailable\n");
  EXPECT_EQ(After(r.out, "Getting balance information    failed\n"), "");
}

TEST(PromoCode, RedeemsThenShowsTheBalance) {
  BalancePlatform platform;
  platform.mock.On("POST", "/v1/accounts/acc-1/promo-code", [](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, nullptr));
  });

  // No flag parsing: a code that looks like a flag is still the code.
  ProcessResult r = platform.nubo({"balance", "promo-code", "-x"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Promotion code has been successfully redeemed!\n\n\r", 0), 0u) << r.out;
  EXPECT_EQ(After(r.out, kSpinnerDone), "\nYour current usage balance is: 12.50€\nDue on March 1\n");
  const auto requests = platform.mock.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].JsonBody(), (Json{{"code", "-x"}}));

  ProcessResult noCode = platform.nubo({"balance", "promo-code"});
  EXPECT_EQ(noCode.exitCode, 0) << noCode.err;
  EXPECT_EQ(After(noCode.out, kSpinnerDone), "\nYour current usage balance is: 12.50€\nDue on March 1\n");
  EXPECT_EQ(platform.mock.Hits("POST", "/v1/accounts/acc-1/promo-code"), 1u);
}

TEST(PromoCode, RefusalGoesToTheEntryPointOnly) {
  BalancePlatform platform;
  platform.mock.On("POST", "/v1/accounts/acc-1/promo-code", [](const RecordedRequest&) {
    return MockResponse::Json(400, MockPlatform::Envelope(400, nullptr, "promo code expired"));
  });
  ProcessResult r = platform.nubo({"balance", "promo-code", "SPRING24"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\nCannot perform command: promo code expired\n");
  EXPECT_EQ(platform.mock.Hits("GET", kBalancePath), 0u);
}

} // namespace
} // namespace nubo::testing
